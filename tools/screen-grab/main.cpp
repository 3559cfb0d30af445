// screen-grab: reads an X display the way the screen shows it and sets up
// its root for tests.
//
//   screen-grab shot OUT.png [X Y W H]   what the screen shows (XGetImage on
//                                         the root), as 8-bit RGB PNG
//   screen-grab root RRGGBB              a solid root pixmap, published in
//                                         _XROOTPMAP_ID for compositors
//   screen-grab owner SELECTION          prints the selection's owner window
//                                         (exit 1 when it has none)
//
// The display is $DISPLAY. xwd cannot stand in for `shot`: it returns a
// layered window's own pixels, not the blended ones a compositor shows.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spng.h>

namespace {

// Runs on every return from main once the display is open; unique_ptr skips the deleter for a null
// pointer, so a failed XOpenDisplay is not closed.
struct DisplayClose {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// XDestroyImage releases the pixel data together with the XImage structure; XFree would release
// only the structure.
struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFree>;

// Drops fclose's result, so it serves the error paths only. write_png closes the file by hand
// where the result matters.
struct FileClose {
  void operator()(std::FILE* f) const { (void)std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// In pixels from the root's top left corner. x and y are signed so that a negative position from
// the command line reaches the check in shot.
struct Rect {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// The whole text must be one number: "12x", an empty string and a value too large for long are all
// refused. from_chars also takes no leading space, plus sign or "0x".
std::expected<long, std::string> parse_number(std::string_view text, int base = 10) {
  long value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (err != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("not a number: " + std::string(text));
  }
  return value;
}

// Where a channel's mask starts and how many bits it has, so any TrueColor
// visual reads as 8-bit channels.
struct Channel {
  int shift = 0;
  int bits = 0;
  // For the mask 0xff00 the first loop counts 8 zero bits into shift and the second 8 one bits
  // into bits. A mask of 0 leaves both at 0; without its own test for 0 the first loop would never
  // end.
  explicit Channel(unsigned long mask) {
    while (mask != 0 && (mask & 1UL) == 0) {
      mask >>= 1U;
      ++shift;
    }
    while ((mask & 1UL) != 0) {
      mask >>= 1U;
      ++bits;
    }
  }
  // Scales the channel's full range to 0..255: with 5 bits, 31 gives 255 and 16 gives 16 * 255 /
  // 31 = 131. A channel without bits reads as 0, which also avoids a division by zero.
  [[nodiscard]] std::uint8_t read(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long value =
        (pixel >> static_cast<unsigned>(shift)) & ((1UL << static_cast<unsigned>(bits)) - 1);
    return static_cast<std::uint8_t>(value * 255 / ((1UL << static_cast<unsigned>(bits)) - 1));
  }
};

// Takes rgb as width * height * 3 bytes, rows from the top with no padding between them. The file
// is declared before the context, so on an early return the context, which holds the file pointer,
// goes first.
std::expected<void, std::string> write_png(const std::string& path,
                                           const std::vector<std::uint8_t>& rgb, unsigned width,
                                           unsigned height) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected("cannot write " + path);
  SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("spng: out of memory"));
  spng_set_png_file(ctx.get(), file.get());
  // Unfiltered rows: readers in the test scripts then only need zlib.
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  if (const int err =
          spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
      err != 0) {
    return std::unexpected(std::string("spng: ") + spng_strerror(err));
  }
  // The context goes while its file is still open. release() then hands the file over so that it
  // is closed once, here, and a failure to write out the buffered bytes at closing is reported.
  ctx.reset();
  if (std::fclose(file.release()) != 0) return std::unexpected("cannot write " + path);
  return {};
}

// Copies the wanted rectangle of the root, or the whole screen when none is given, and turns each
// pixel into three bytes for write_png.
std::expected<void, std::string> shot(Display* display, const std::string& path,
                                      std::optional<Rect> wanted) {
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  Rect rect{0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
            static_cast<unsigned>(DisplayHeight(display, screen))};
  // Kept because rect may be replaced next, while the bounds check and its message need the
  // screen's size. On a screen 1920 wide, x 1900 with width 20 just fits and width 21 is refused.
  // The sums are made in long, since int plus unsigned would be computed as unsigned.
  const Rect screen_rect = rect;
  if (wanted) rect = *wanted;
  // XGetImage would end the process through Xlib's error handler instead.
  if (rect.x < 0 || rect.y < 0 || rect.width == 0 || rect.height == 0 ||
      rect.x + static_cast<long>(rect.width) > static_cast<long>(screen_rect.width) ||
      rect.y + static_cast<long>(rect.height) > static_cast<long>(screen_rect.height)) {
    return std::unexpected("the rectangle is not inside the " + std::to_string(screen_rect.width) +
                           "x" + std::to_string(screen_rect.height) + " screen");
  }
  const ImagePtr image(
      XGetImage(display, root, rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap));
  if (!image) return std::unexpected(std::string("XGetImage failed"));
  // The masks come from the image itself, so the order and width of the channels follow the
  // server's visual.
  const Channel red(image->red_mask);
  const Channel green(image->green_mask);
  const Channel blue(image->blue_mask);
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{rect.width} * rect.height * 3);
  for (unsigned y = 0; y < rect.height; ++y) {
    for (unsigned x = 0; x < rect.width; ++x) {
      // XGetPixel deals with the image's byte order, pixel size and row padding, which reading its
      // data directly would have to repeat.
      const unsigned long pixel = XGetPixel(image.get(), static_cast<int>(x), static_cast<int>(y));
      rgb.push_back(red.read(pixel));
      rgb.push_back(green.read(pixel));
      rgb.push_back(blue.read(pixel));
    }
  }
  return write_png(path, rgb, rect.width, rect.height);
}

// Fills a pixmap of the screen's size with the colour, makes it the root's background and
// publishes its id. The length test refuses short forms such as "fff", which parse as numbers.
std::expected<void, std::string> set_root(Display* display, std::string_view colour) {
  const auto value = parse_number(colour, 16);
  if (!value || colour.size() != 6)
    return std::unexpected("not a colour RRGGBB: " + std::string(colour));
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const auto width = static_cast<unsigned>(DisplayWidth(display, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(display, screen));
  XColor xcolour{};
  // X colours have 16 bits a channel. Multiplying by 257 repeats the byte, so 0xff becomes 0xffff
  // and 0x80 becomes 0x8080; a shift by 8 would leave white short of full.
  xcolour.red = static_cast<unsigned short>(((*value >> 16) & 0xff) * 257);
  xcolour.green = static_cast<unsigned short>(((*value >> 8) & 0xff) * 257);
  xcolour.blue = static_cast<unsigned short>((*value & 0xff) * 257);
  xcolour.flags = DoRed | DoGreen | DoBlue;
  // Fills in xcolour.pixel, the value the drawing below needs; the red, green and blue fields
  // alone cannot be drawn with.
  if (XAllocColor(display, DefaultColormap(display, screen), &xcolour) == 0) {
    return std::unexpected(std::string("cannot allocate the colour"));
  }
  // The depth has to be the root's own, or the server refuses the pixmap as its background.
  const Pixmap pixmap = XCreatePixmap(display, root, width, height,
                                      static_cast<unsigned>(DefaultDepth(display, screen)));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XSetForeground(display, gc, xcolour.pixel);
  XFillRectangle(display, pixmap, gc, 0, 0, width, height);
  XFreeGC(display, gc);
  // Setting the background does not repaint what is already shown; clearing the window does.
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  // Both properties get the same pixmap id. For format 32 Xlib reads the data as an array of long,
  // whatever long's size, and a Pixmap is an unsigned long, so its address can be passed as it is.
  for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
    const Atom atom = XInternAtom(display, name, False);
    XChangeProperty(display, root, atom, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pixmap), 1);
  }
  // The pixmap must outlive this client; the server is started with
  // -noreset so that it also survives the last client leaving.
  XSetCloseDownMode(display, RetainPermanent);
  // Waits until the server has handled the requests above, so the root is ready when the command
  // ends.
  XSync(display, False);
  return {};
}

// Exit code 2 marks a wrong command line, apart from the 1 used for failures and for a selection
// without an owner.
int usage() {
  (void)std::fputs(
      "usage: screen-grab shot OUT.png [X Y W H]\n"
      "       screen-grab root RRGGBB\n"
      "       screen-grab owner SELECTION\n",
      stderr);
  return 2;
}

}  // namespace

// The display is opened before the command is looked at, so without one even an unknown command
// exits with 1, not 2. shot and root leave their outcome in done, reported at the end; owner
// returns directly.
int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) {
    (void)std::fputs("screen-grab: cannot open the display ($DISPLAY)\n", stderr);
    return 1;
  }
  std::expected<void, std::string> done;
  if (args[0] == "shot" && (args.size() == 2 || args.size() == 6)) {
    std::optional<Rect> rect;
    if (args.size() == 6) {
      long v[4] = {};
      for (std::size_t i = 0; i < 4; ++i) {
        const auto n = parse_number(args[2 + i]);
        if (!n) return usage();
        v[i] = *n;
      }
      // Checked while the values are still signed, as a width of -1 would become a huge unsigned
      // number. A negative X or Y passes here and is refused by shot, with exit code 1.
      if (v[2] <= 0 || v[3] <= 0) return usage();
      rect = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<unsigned>(v[2]),
                  static_cast<unsigned>(v[3])};
    }
    done = shot(display.get(), std::string(args[1]), rect);
  } else if (args[0] == "root" && args.size() == 2) {
    done = set_root(display.get(), args[1]);
  } else if (args[0] == "owner" && args.size() == 2) {
    // False creates the atom when the name is new to the server, so an unknown selection simply
    // has no owner and exits with 1, without a message.
    const Atom atom = XInternAtom(display.get(), std::string(args[1]).c_str(), False);
    const Window owner = XGetSelectionOwner(display.get(), atom);
    if (owner == None) return 1;
    std::printf("0x%lx\n", owner);
    return 0;
  } else {
    return usage();
  }
  if (!done) {
    (void)std::fprintf(stderr, "screen-grab: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
