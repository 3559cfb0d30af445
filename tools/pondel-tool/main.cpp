// pondel-tool: checks and inspects the files the player reads, for the
// people who make characters and for black-box tests.
#include <array>
#include <iostream>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace tool {
// A handler gets the arguments after its command's name and returns the process exit code. These
// declarations must agree with the definitions: the table below takes the functions' addresses,
// and a different parameter list would declare another overload that fails to link.
int run_json(std::span<const std::string_view> args);
int run_check(std::span<const std::string_view> args);
int run_graph(std::span<const std::string_view> args);
int run_run(std::span<const std::string_view> args);
int run_probe(std::span<const std::string_view> args);
int run_frames(std::span<const std::string_view> args);
int run_still(std::span<const std::string_view> args);
int run_sound(std::span<const std::string_view> args);
int run_kept_name(std::span<const std::string_view> args);
int run_canvas_key(std::span<const std::string_view> args);
int run_fetch(std::span<const std::string_view> args);
int run_inspect(std::span<const std::string_view> args);
int run_play(std::span<const std::string_view> args);
int run_keygen(std::span<const std::string_view> args);
int run_sign_update(std::span<const std::string_view> args);
int run_verify_update(std::span<const std::string_view> args);
int run_appcast(std::span<const std::string_view> args);
int run_appcast_check(std::span<const std::string_view> args);
#ifdef PONDEL_TOOL_ENCODE
// Guarded by the same macro as the "encode" entry in the table; the two have to stay together.
// Without the macro, "encode" is an unknown command and ends in the help text with exit_usage.
int run_encode(std::span<const std::string_view> args);
#endif
int run_studio(std::span<const std::string_view> args);
}  // namespace tool

#if !defined(PONDEL_STUDIO)
// The studio is built for the makers' own machines, not into this build.
int tool::run_studio(std::span<const std::string_view> /*args*/) {
  // The table entry for "studio" ends in false, its usage_on_error, so this message stands alone:
  // main does not print the whole help after it although the code is exit_usage.
  std::cerr << "studio: not in this build of pondel-tool\n";
  return tool::exit_usage;
}
#endif

namespace {

// Takes no arguments: "version" followed by anything else is a usage error and prints no version.
int run_version(std::span<const std::string_view> args) {
  if (!args.empty()) return tool::exit_usage;
  // PONDEL_VERSION is a macro and has to be defined when this is compiled.
  std::cout << "pondel-tool " << PONDEL_VERSION << '\n';
  return tool::exit_ok;
}

// Keep in the order --help lists them.
constexpr std::array commands{
    tool::Command{"version", "version", run_version},
    tool::Command{"json", "json [--sorted | --indented] FILE", tool::run_json},
    tool::Command{"check",
                  "check FILE [--media DIR]  load a delivery: prints ok or <code>: <message>;\n"
                  "    with --media, opens its files in DIR (by kept name or path) as the player\n"
                  "    does and lists each clip, sound and still it would refuse or play without\n"
                  "    sound (exit 1 when any is refused)",
                  tool::run_check},
    tool::Command{"graph", "graph FILE            a delivery's runtime graph as Graphviz DOT",
                  tool::run_graph},
    tool::Command{
        "run",
        "run FILE [--seed N]   load a delivery, then one JSON command per input line:\n"
        "    {\"at\": MS, \"token\": T, \"command\": {NAME: {FIELDS}}}; one JSON line out each:\n"
        "    {\"outputs\": [...], \"next_timer\": MS|null, \"next_clip\": ID|null}",
        tool::run_run},
    tool::Command{"probe", "probe FILE", tool::run_probe},
    tool::Command{"frames", "frames CLIP --size WxH [--out DIR] [--raw DIR] [--threads N]",
                  tool::run_frames},
    tool::Command{"still", "still FILE --size WxH [--out OUT.png] [--raw OUT.bgra]",
                  tool::run_still},
    tool::Command{"sound", "sound FILE [--out OUT.wav]", tool::run_sound},
#ifdef PONDEL_TOOL_ENCODE
    tool::Command{
        "encode",
        "encode SOURCE --out CLIP.mp4 --size N [--fps F] [--sound AUDIO] [--quality Q]\n"
        "       [--still OUT.png] [--encoder libaom-av1|libsvtav1] [--speed S]\n"
        "    a clip the player reads (N x N colour over N x N alpha, AV1, AAC) from a folder\n"
        "    of numbered RGBA PNGs (straight alpha, F frames a second, 24 by default) or a\n"
        "    video with alpha (WebM VP9 with alpha, MOV ProRes 4444 or QuickTime Animation);\n"
        "    --quality 0 (smallest) to 100 (best), default 45; --still: the first frame as PNG",
        tool::run_encode},
#endif
    tool::Command{"kept-name", "kept-name URL         the kept file name of a media URL",
                  tool::run_kept_name},
    tool::Command{"canvas-key", "canvas-key URL        the canvas folder name of a canvas URL",
                  tool::run_canvas_key},
    tool::Command{"fetch",
                  "fetch --base DIR [--api-base URL] [--canvas ID] [--key KEY]\n"
                  "    check the release and keep it under DIR as the app does",
                  tool::run_fetch},
    tool::Command{
        "play",
        "play (--api-base URL --canvas ID --key KEY | FOLDER) --size N\n"
        "     [--seconds S] [--inputs FILE] [--out DIR] [--base DIR]\n"
        "    play a character through the player on the real clock for S seconds (10);\n"
        "    FOLDER is a character folder as the canvas server serves it. --inputs:\n"
        "    JSON lines {\"at\": SECONDS, \"command\": {NAME: {FIELDS}}} (as run reads them),\n"
        "    sent at that player time. One JSON line out each, \"t\" in player seconds:\n"
        "    {\"t\": T, \"shown\": CLIP}, {\"t\": T, \"still\": NODE}, {\"t\": T, \"report\": "
        "{...}}.\n"
        "    --out: each new picture as DIR/000000.png, ... (NxN, straight RGBA).\n"
        "    --base: where the kept store lives (default a temporary folder, removed).\n"
        "    Exit 1: the delivery was refused, or nothing was kept and no release came",
        tool::run_play},
    tool::Command{"inspect",
                  "inspect settings FILE | character FILE | cmdline TEXT | installed PATH\n"
                  "    the shell's reading of its inputs: settings as written back, a character,\n"
                  "    the command line's arguments and options, the installed test",
                  tool::run_inspect},
    tool::Command{"keygen",
                  "keygen KEYFILE        new update-signing key: the private key into KEYFILE\n"
                  "    (a new file, owner only), the public key printed (the build's key)",
                  tool::run_keygen},
    tool::Command{"sign-update",
                  "sign-update KEYFILE FILE\n"
                  "    prints sparkle:edSignature=\"BASE64\" length=\"N\" for an appcast",
                  tool::run_sign_update},
    tool::Command{"verify-update",
                  "verify-update PUBLICKEY FILE SIGNATURE\n"
                  "    exit 0 when the signature holds, 1 otherwise (the updater's check;\n"
                  "    a file above the updater's size cap is refused unread)",
                  tool::run_verify_update},
    tool::Command{"appcast",
                  "appcast --key KEYFILE --version V --url URL INSTALLER [--short-version S]\n"
                  "        [--os windows-x64] [--feed EXISTING]\n"
                  "    prints an update feed with an item for INSTALLER (signed, its length,\n"
                  "    a pubDate); --feed: EXISTING with the item added first. INSTALLER's\n"
                  "    version record must say V",
                  tool::run_appcast},
    tool::Command{"appcast-check",
                  "appcast-check FEED --running V [--os OS]\n"
                  "    the item the updater would choose, as a JSON line {version, url, length},\n"
                  "    or none; then a line for each item passed over. Exit 0 with a choice",
                  tool::run_appcast_check},
    tool::Command{"studio",
                  "studio FOLDER [--port N] [--size N] [--port-file FILE]\n"
                  "    a web page on 127.0.0.1 (port 0, the default: a free one; the URL printed,\n"
                  "    and written to FILE) showing FOLDER's character live as the player draws\n"
                  "    her, with her graph, controls from the delivery and what happened; loads\n"
                  "    her again when a file in FOLDER changes",
                  tool::run_studio, false},
};

// The stream is a parameter because help that was asked for goes to standard output, while help
// after a mistake goes to standard error and stays out of piped results.
void print_help(std::ostream& out) {
  out << "usage:\n";
  // The prefix is put before the first line of a usage text only. Texts with several lines bring
  // their own line breaks and indentation, so a new entry has to indent its further lines itself.
  for (const tool::Command& c : commands)
    out << "  pondel-tool " << c.usage << '\n';
}

}  // namespace

// Finds the command by its first argument and hands it the rest. For `pondel-tool json --sorted
// a.json`, `args` is {"json", "--sorted", "a.json"} and run_json receives {"--sorted", "a.json"}.
int main(int argc, char** argv) {
  // The program's own name is dropped. The views point into argv, which lasts as long as the
  // program, so handlers may use them without copying.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // Tested before the table, so a command named "help" could never be reached there.
  if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
    print_help(std::cout);
    return tool::exit_ok;
  }
  // The first entry with a matching name wins and ends the search, so names in the table have to
  // be distinct.
  for (const tool::Command& c : commands) {
    // The emptiness test guards args[0]. With no arguments no entry matches, and control falls
    // through to the help at the end.
    if (!args.empty() && args[0] == c.name) {
      // At least one argument exists here, so subspan(1) is valid; for a command given alone it is
      // an empty span.
      const int code = c.run(std::span(args).subspan(1));
      // Handlers return exit_usage for unreadable files as well as for bad arguments, so the help
      // can follow a handler's own "cannot read" message. Refusals return another code and print
      // no help. The code itself is passed on unchanged.
      if (code == tool::exit_usage && c.usage_on_error) print_help(std::cerr);
      return code;
    }
  }
  // Reached with no arguments or an unknown command name; both count as usage errors, unlike an
  // explicit request for help.
  print_help(std::cerr);
  return tool::exit_usage;
}
