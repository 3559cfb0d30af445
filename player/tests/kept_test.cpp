// The kept store without the network: names, the canvas key, hashing,
// install ids, release.json, the delivery's files, the local delivery, the
// safe-paths rule and start-up pruning.
#include "player/kept.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "player/install_id.hpp"
#include "player/layout.hpp"
#include "player/library.hpp"
#include "player/names.hpp"
#include "player/release.hpp"
#include "player/sha256.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using player::file_name;
using player::sha256_hex;

// Checks how media files are named, listed, kept on disk and found again. A URL is cut to its
// decoded path and the path is hashed into a file name; a delivery is walked for the URLs that
// need such a file, and the same names then decide what local_delivery rewrites, what prune_files
// leaves and whether load_kept_release accepts a folder. The plain tests come first, several of
// them on the shared delivery_text; the KeptFolder tests start from a written release.json and add
// files as each case needs. Expected names are built with sha256_hex or file_name, so the vectors
// in the first test carry the later ones.
TEST(Sha256, StandardVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Only the path counts, so a clip whose signature or host changes is still found under its kept
// name. It also means that two hosts serving different files at one path share a single name.
TEST(KeptName, HostQueryAndFragmentTakeNoPart) {
  const std::string name = file_name("https://cdn.example/a/clip.mp4?sig=1");
  EXPECT_EQ(name, sha256_hex("/a/clip.mp4") + ".mp4");
  EXPECT_EQ(file_name("http://other.host:8080/a/clip.mp4?sig=2&x=3"), name);
  EXPECT_EQ(file_name("HTTPS://cdn.example/a/clip.mp4#frag"), name);
  // Percent-encoding is decoded before hashing.
  EXPECT_EQ(file_name("https://h/a/%63lip.mp4"), name);
  // The query is cut off, so its own %20 never reaches the hash, while %63 in the path becomes "c"
  // and gives /a/clip.mp4 again.
  EXPECT_EQ(file_name("https://h/a/%63lip.mp4?x=%20"), name);
}

// The extension is what follows the last dot of the last path segment, with its case kept,
// provided that it is 1 to 16 ASCII letters or digits; otherwise it is "bin". The 16 letters a to
// p pass and a to q are one too many. A leading dot as in .hidden starts no extension, and a dot
// in a folder name as in /x.dir/noext is not looked at.
TEST(KeptName, Extensions) {
  struct Case {
    const char* url;
    const char* path;
    const char* extension;
  };
  const Case cases[] = {
      {"https://h/x/clip.AV1", "/x/clip.AV1", "AV1"},
      {"https://h/x/.hidden", "/x/.hidden", "bin"},
      {"https://h/x/noext", "/x/noext", "bin"},
      {"https://h/x/a.abcdefghijklmnop", "/x/a.abcdefghijklmnop", "abcdefghijklmnop"},
      {"https://h/x/a.abcdefghijklmnopq", "/x/a.abcdefghijklmnopq", "bin"},
      {"https://h/x/a.", "/x/a.", "bin"},
      {"https://h/x/a.m-4", "/x/a.m-4", "bin"},
      {"https://h/x.dir/noext", "/x.dir/noext", "bin"},
      {"https://h/x/a.tar.gz", "/x/a.tar.gz", "gz"},
      {"https://h/x/a.%C3%A9", "/x/a.\xC3\xA9", "bin"},
      {"https://h", "", "bin"},
      // Literally the first "/" after "://", even inside a query.
      {"https://h?q=/a.png", "/a.png", "png"},
      {"no-scheme/a.png", "", "bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(player::decoded_path(c.url), c.path);
    EXPECT_EQ(file_name(c.url), sha256_hex(c.path) + "." + c.extension);
  }
}

// Decoding has two steps: well-formed escapes become bytes and malformed ones stay as text, then
// bytes that are not UTF-8 become U+FFFD, written here as EF BF BD. In %E2%82x the first two bytes
// begin a valid sequence and share one replacement, and x survives; in %ED%A0%80 no two bytes can
// belong together, so there are three.
TEST(KeptName, PercentDecodingOfInvalidSequences) {
  struct Case {
    const char* url;
    const char* decoded;
  };
  const Case cases[] = {
      {"https://h/100%", "/100%"},
      {"https://h/a%2", "/a%2"},
      {"https://h/a%zz", "/a%zz"},
      {"https://h/a%4a%4A", "/aJJ"},
      {"https://h/a%2Fb", "/a/b"},
      {"https://h/%FF", "/\xEF\xBF\xBD"},       // not UTF-8
      {"https://h/%C3", "/\xEF\xBF\xBD"},       // cut short
      {"https://h/%C3%A9", "/\xC3\xA9"},        // é
      {"https://h/%E2%82x", "/\xEF\xBF\xBDx"},  // one replacement for the maximal subpart
      {"https://h/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"https://h/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(player::decoded_path(c.url), c.decoded);
  }
  // The display name is the last segment of the decoded path: /a/b c.mp3 gives "b c.mp3", with the
  // query already gone.
  EXPECT_EQ(player::display_name("https://h/a/b%20c.mp3?x"), "b c.mp3");
}

// The key is the first 16 hex digits of the hash of the whole URL, less its query. Unlike in
// file_name, scheme, host and fragment all count, so the same path on another host gets another
// key.
TEST(CanvasKey, QueryCutFragmentKept) {
  const std::string base = "https://api.example/v1/canvases/c1/delivery";
  EXPECT_EQ(player::canvas_key(base), sha256_hex(base).substr(0, 16));
  EXPECT_EQ(player::canvas_key(base + "?target=windows&x=1"), player::canvas_key(base));
  // The cut runs from "?" up to "#", not to the end: ".../delivery?q=1#frag" is hashed as
  // ".../delivery#frag".
  EXPECT_EQ(player::canvas_key(base + "?q=1#frag"), sha256_hex(base + "#frag").substr(0, 16));
  EXPECT_EQ(player::canvas_key(base + "#frag"), sha256_hex(base + "#frag").substr(0, 16));
  EXPECT_NE(player::canvas_key(base + "#frag"), player::canvas_key(base));
  EXPECT_EQ(player::canvas_key(base).size(), 16u);
}

// The first call finds no file and must make both the id and its folder. Later calls return what
// the file holds for as long as it is well formed, so an installation keeps one id across starts.
TEST(InstallId, KeepsAWellFormedOneAndReplacesOthers) {
  pondel_test::TempDir dir;
  const fs::path file = dir.path() / "PondelPlayer" / "install-id";

  const std::string made = player::install_id(dir.path());
  ASSERT_TRUE(player::well_formed_install_id(made)) << made;
  // With groups of 8-4-4-4-12 digits, index 14 opens the third group (8+1+4+1) and index 19 the
  // fourth. The assertion on the form comes first, so these indexes are in range.
  EXPECT_EQ(made[14], '4');                                          // version 4
  EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos);  // variant 10xx
  EXPECT_EQ(made, pondel_test::read(file));                          // kept, without a line end
  EXPECT_EQ(player::install_id(dir.path()), made);

  // Upper-case digits are well formed too, and the id comes back exactly as stored, not lowered.
  const std::string upper = "0123ABCD-0123-4567-89AB-0123456789AB";
  pondel_test::write(file, upper);
  EXPECT_EQ(player::install_id(dir.path()), upper);

  // One digit short, a trailing line end, an underscore for a dash, and a G that is no hex digit.
  // The check is exact and nothing is trimmed or repaired: the id is replaced as a whole.
  for (const std::string& bad :
       {upper.substr(1), upper + "\n", std::string("0123ABCD_0123-4567-89AB-0123456789AB"),
        std::string("0123ABCG-0123-4567-89AB-0123456789AB")}) {
    pondel_test::write(file, bad);
    const std::string fresh = player::install_id(dir.path());
    EXPECT_NE(fresh, bad);
    EXPECT_TRUE(player::well_formed_install_id(fresh));
    // The replacement has to reach the disk, or the next call would find the bad text again and
    // make yet another id.
    EXPECT_EQ(pondel_test::read(file), fresh);
  }
}

// Each round needs its own folder; in a shared one the second call would return the kept id and
// the set would stay at one.
TEST(InstallId, RandomEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    pondel_test::TempDir dir;
    seen.insert(player::install_id(dir.path()));
  }
  EXPECT_EQ(seen.size(), 50u);
}

// Shared by most tests below, so a change here moves their expected lists. Edge e1 repeats its av1
// URL in variant 512 and has an hevc URL that is not collected, walk has a null still, e2 plays a
// local path, and its movement note repeats a variant's URL. The top-level thumbnail lies outside
// the graph.
constexpr const char* delivery_text = R"({
  "deliverySchemaVersion": 1,
  "transparentThumbnailUrl": "https://h/top.png",
  "runtimeGraph": {
    "runtimeGraphSchemaVersion": 1, "initialNode": "idle",
    "nodes": [{"id": "idle", "transparentThumbnailUrl": "https://h/still/idle.png"},
              {"id": "walk", "transparentThumbnailUrl": null}],
    "edges": [
      {"id": "e1", "source": "idle", "target": "idle", "isLoop": true, "duration": 1,
       "videos": {"av1": "https://h/v/e1.mp4?sig=a", "hevc": "https://h/v/e1.hevc",
                  "variants": {"256": {"av1": "https://h/v/e1-256.mp4"}, "512": {"av1": "https://h/v/e1.mp4?sig=a"}}},
       "sound": {"url": "https://h/s/boop.mp3", "loop": false}},
      {"id": "e2", "source": "idle", "target": "walk", "isLoop": false, "duration": 2,
       "videos": {"av1": "files/local.mp4"}, "movement": {"note": "https://h/v/e1-256.mp4"}}
    ]
  }
})";

// Edges come before nodes, and within an edge the order is av1, variants, sound. A repeated URL
// keeps its first place, so variant 512 adds nothing. Local references are listed as well; sorting
// out the remote ones is left to the users of the list.
TEST(DeliveryFiles, EveryMediaUrlOnceInOrder) {
  const auto delivery = json::parse(delivery_text);
  ASSERT_TRUE(delivery);
  const auto files = player::delivery_files(*delivery);
  ASSERT_TRUE(files) << files.error().text;
  EXPECT_EQ(*files, (std::vector<std::string>{"https://h/v/e1.mp4?sig=a", "https://h/v/e1-256.mp4",
                                              "https://h/s/boop.mp3", "files/local.mp4",
                                              "https://h/still/idle.png"}));
}

TEST(DeliveryFiles, ReaderErrors) {
  for (const char* text : {R"({"runtimeGraph": 3})", R"({})",
                           R"({"runtimeGraph": {"nodes": [], "edges": [{"videos": {"av1": 5}}]}})",
                           R"({"runtimeGraph": {"nodes": [], "edges": [{"sound": []}]}})"}) {
    SCOPED_TRACE(text);
    const auto delivery = json::parse(text);
    ASSERT_TRUE(delivery);
    const auto files = player::delivery_files(*delivery);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, player::ContentError::Kind::bad_delivery);
    // delivery_files gets only the parsed value, not the text, so the line number has to come from
    // that value.
    EXPECT_NE(files.error().text.find(" at line "), std::string::npos) << files.error().text;
  }
}

// The files kept for a delivery are exactly the files its catalogue plays:
// both read each edge's media the same way, and refuse the same deliveries.
TEST(DeliveryFiles, TheCatalogueNamesTheSameFiles) {
  const auto edges = [](const std::string& list) {
    return R"({"runtimeGraph": {"nodes": [{"id": "n", "transparentThumbnailUrl": "https://h/n.png"}],
               "edges": [)" +
           list + "]}}";
  };
  struct Case {
    std::string what;
    std::string delivery;
    // Whether both readers accept the delivery. The files of a readable one are not spelled out,
    // because each reader is the measure for the other: for the odd variant keys the test asks
    // only that both treat them alike.
    bool readable;
  };
  const Case cases[] = {
      {"the shared fixture", delivery_text, true},
      {"variants keyed by something else than a size, or null",
       edges(R"({"id": "e", "videos": {"variants": {"big": {"av1": "https://h/big.mp4"},
                 "64": null, "1234567890": {"av1": "https://h/huge.mp4"},
                 "128": {"av1": "https://h/128.mp4", "hevc": "https://h/128.hevc"}}}})"),
       true},
      {"a sound without a url, null videos",
       edges(R"({"id": "e", "videos": null, "sound": {"volume": 0.5}})"), true},
      {"an av1 that is not a string", edges(R"({"id": "e", "videos": {"av1": 5}})"), false},
      {"a variant that is not an object",
       edges(R"({"id": "e", "videos": {"variants": {"64": "https://h/64.mp4"}}})"), false},
      {"a sound url that is not a string", edges(R"({"id": "e", "sound": {"url": ["x"]}})"), false},
      {"a still that is not a string",
       R"({"runtimeGraph": {"nodes": [{"id": "n", "transparentThumbnailUrl": 1}], "edges": []}})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto delivery = json::parse(c.delivery);
    ASSERT_TRUE(delivery);
    const auto files = player::delivery_files(*delivery);
    const auto library = player::read_library(c.delivery);
    ASSERT_EQ(files.has_value(), c.readable) << (files ? "" : files.error().text);
    ASSERT_EQ(library.has_value(), c.readable) << (library ? "" : library.error());
    // A refusal must read the same from both sides, whichever of them meets the delivery first.
    if (!c.readable) {
      EXPECT_EQ(files.error().text, library.error());
      continue;
    }
    // A set, because the catalogue may name one URL several times, as an edge's main video and as
    // a variant, while delivery_files lists it once. Order is not compared either.
    std::set<std::string> played;
    for (const auto& entry : library->clips) {  // no binding: clang-tidy 16 crashes on it here
      const player::Clip& clip = entry.second;
      if (clip.file) played.insert(*clip.file);
      for (const auto& [size, url] : clip.variants)
        played.insert(url);
      if (clip.sound) played.insert(clip.sound->url);
    }
    for (const auto& [node, url] : library->stills)
      played.insert(url);
    // Equality matters both ways: a file missing from the list would be absent at playback, and an
    // extra one would be kept for nothing.
    EXPECT_EQ(std::set<std::string>(files->begin(), files->end()), played);
  }
}

TEST(LocalDelivery, ReplacesRemoteUrlsInTheGraphOnly) {
  const auto delivery = json::parse(delivery_text);
  ASSERT_TRUE(delivery);
  const auto files = player::delivery_files(*delivery);
  ASSERT_TRUE(files);
  const fs::path folder = fs::path("/data/PondelPlayer/k/files");
  // The folder does not exist and no file is written: the rewriting only computes paths from
  // names. Whether the files are there is for load_kept_release to find out.
  const auto local = json::parse(player::local_delivery(folder, *delivery, *files));
  ASSERT_TRUE(local);
  const json::Value& graph = *local->find("runtimeGraph");
  const json::Value& e1 = graph.find("edges")->items()[0];
  const auto kept = [&](const char* url) { return (folder / file_name(url)).string(); };
  EXPECT_EQ(e1.find("videos")->find("av1")->as_string(), kept("https://h/v/e1.mp4?sig=a"));
  EXPECT_EQ(e1.find("videos")->find("variants")->find("256")->find("av1")->as_string(),
            kept("https://h/v/e1-256.mp4"));
  EXPECT_EQ(e1.find("videos")->find("hevc")->as_string(), "https://h/v/e1.hevc");  // not needed
  const json::Value& e2 = graph.find("edges")->items()[1];
  // This reference is in the list too, but only http(s) URLs are mapped to kept names.
  EXPECT_EQ(e2.find("videos")->find("av1")->as_string(), "files/local.mp4");
  // Any string of the graph equal to a mapped URL is replaced, even outside media keys.
  EXPECT_EQ(e2.find("movement")->find("note")->as_string(), kept("https://h/v/e1-256.mp4"));
  EXPECT_EQ(local->find("transparentThumbnailUrl")->as_string(), "https://h/top.png");
  EXPECT_EQ(local->find("deliverySchemaVersion")->as_uint64(), 1u);
}

// Keys are sorted at every depth and no spaces are written, so "z" before "a" in the input comes
// out as "a" before "z", and "b" before "y" inside it.
TEST(ReleaseJson, SortedCompactAndStrictOnRead) {
  pondel_test::TempDir dir;
  const auto delivery = json::parse(R"({"z": 1, "a": {"y": 2.5, "b": null}})");
  ASSERT_TRUE(delivery);
  const std::string text = player::release_json_text(*delivery, "r1", 7);
  EXPECT_EQ(text, R"({"delivery":{"a":{"b":null,"y":2.5},"z":1},"number":7,"release_id":"r1"})");
  pondel_test::write(dir.path() / "release.json", text);
  const auto kept = player::read_kept_release(dir.path());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->release_id, "r1");
  EXPECT_EQ(kept->number, 7u);
  // The kept value was read from sorted text, so written in its own order it must equal the input
  // delivery written sorted.
  EXPECT_EQ(json::write_compact(kept->delivery),
            json::write_compact(*delivery, json::KeyOrder::sorted));

  // Each text breaks one thing: no JSON object at all, a member of the wrong type, a number that
  // is negative, fractional or quoted, or no number. The result is then empty, never a partly
  // filled release.
  for (const char* bad : {"", "[]", "{", R"({"delivery":[],"number":1,"release_id":"r"})",
                          R"({"delivery":{},"number":1,"release_id":5})",
                          R"({"delivery":{},"number":-1,"release_id":"r"})",
                          R"({"delivery":{},"number":1.5,"release_id":"r"})",
                          R"({"delivery":{},"number":"1","release_id":"r"})",
                          R"({"delivery":{},"release_id":"r"})"}) {
    SCOPED_TRACE(bad);
    pondel_test::write(dir.path() / "release.json", bad);
    EXPECT_FALSE(player::read_kept_release(dir.path()));
  }
}

// A canvas folder with a kept release naming two remote files and a local one.
class KeptFolder : public ::testing::Test {
 protected:
  // Writes the release but none of its media, so every test starts with an incomplete folder and
  // chooses what to add.
  void SetUp() override {
    delivery_ = *json::parse(delivery_text);
    canvas_ = dir_.path() / "canvas";
    files_ = player::files_folder(canvas_);
    fs::create_directories(files_);
    pondel_test::write(canvas_ / "release.json", player::release_json_text(delivery_, "r1", 1));
  }
  // The content is the same for every URL, since presence and name are what these tests turn on.
  void keep(const char* url) { pondel_test::write(files_ / file_name(url), "bytes"); }
  // The four http(s) URLs of delivery_text; files/local.mp4 is not fetched and has no kept name.
  // The pruning test repeats this list and has to change with it.
  void keep_all() {
    for (const char* url : {"https://h/v/e1.mp4?sig=a", "https://h/v/e1-256.mp4",
                            "https://h/s/boop.mp3", "https://h/still/idle.png"}) {
      keep(url);
    }
  }

  pondel_test::TempDir dir_;
  json::Value delivery_;
  fs::path canvas_;
  fs::path files_;
};

TEST_F(KeptFolder, PruningRemovesWhatTheReleaseDoesNotName) {
  keep_all();
  pondel_test::write(files_ / "0123456789abcdef.part", "half");
  pondel_test::write(files_ / (sha256_hex("/old.mp4") + ".mp4"), "old");
  // Pruning goes by name, not by kind, so an unknown folder has to go as well as the half-written
  // and outdated files.
  fs::create_directories(files_ / "stray-dir");
  player::prune_files(canvas_);
  std::set<std::string> expected;
  for (const char* url : {"https://h/v/e1.mp4?sig=a", "https://h/v/e1-256.mp4",
                          "https://h/s/boop.mp3", "https://h/still/idle.png"}) {
    expected.insert(file_name(url));
  }
  EXPECT_EQ(pondel_test::names(files_), expected);
}

// Without a readable release nothing tells wanted files from stale ones, so all stay, even the
// .part: four media files and one leftover make five. Otherwise one damaged release.json would
// empty the folder.
TEST_F(KeptFolder, NoPruningWithoutAReadableRelease) {
  keep_all();
  pondel_test::write(files_ / "0123456789abcdef.part", "half");
  pondel_test::write(canvas_ / "release.json", "{broken");
  player::prune_files(canvas_);
  EXPECT_EQ(pondel_test::names(files_).size(), 5u);
}

// Three of four files are not enough, and the one held back is a size variant, so variants count
// like main videos. The local reference files/local.mp4 is never written and does not stand in the
// way.
TEST_F(KeptFolder, LoadsOnlyWhenEveryRemoteFileIsKept) {
  keep("https://h/v/e1.mp4?sig=a");
  keep("https://h/s/boop.mp3");
  keep("https://h/still/idle.png");
  EXPECT_FALSE(player::load_kept_release(canvas_));
  keep("https://h/v/e1-256.mp4");
  const auto kept = player::load_kept_release(canvas_);
  if (!kept) FAIL() << "not loaded";
  EXPECT_EQ(kept->release_id, "r1");
  // The text handed out is the rewritten delivery, with paths into files_. It comes from the
  // sorted release.json while delivery_ keeps the fixture's order, so local_delivery must give the
  // same text for both.
  EXPECT_EQ(kept->delivery_text,
            player::local_delivery(files_, delivery_, *player::delivery_files(delivery_)));
}

TEST_F(KeptFolder, AFolderUnderAKeptNameIsNotKept) {
  keep_all();
  const std::string url = "https://h/s/boop.mp3";
  const fs::path kept = files_ / file_name(url);
  // The file must go first, as a folder cannot be made under its name. The other three files stay,
  // so a refusal can come only from this entry.
  fs::remove(kept);
  fs::create_directories(kept);
  EXPECT_FALSE(player::is_kept(files_, url));
  EXPECT_FALSE(player::load_kept_release(canvas_));

  // Nor is a link to a folder.
  fs::remove(kept);
  std::error_code ec;
  // The link leads to an existing folder, so a check for mere existence would accept it.
  fs::create_directory_symlink(dir_.path(), kept, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_FALSE(player::is_kept(files_, url));
  EXPECT_FALSE(player::load_kept_release(canvas_));
}

TEST_F(KeptFolder, ResolveKeepsLocalReferencesInsideTheFilesFolder) {
  keep_all();
  player::KeptStore store(canvas_, nullptr);
  // The URL asked for next has another host and a query, but the same path /s/boop.mp3, so it
  // lands on this file.
  const fs::path kept = files_ / file_name("https://h/s/boop.mp3");

  // Kept http(s) files need no client.
  auto r = player::resolve(&store, "https://other/s/boop.mp3?sig=z");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, kept);
  // What the local delivery produces resolves, as a path and as a file: URL.
  for (const std::string& ref : {kept.string(), "file://" + kept.string()}) {
    auto local = player::resolve(&store, ref);
    ASSERT_TRUE(local) << ref;
    EXPECT_EQ(*local, kept);
  }

  // Anything else that is not http(s) is refused, whether or not it exists.
  pondel_test::write(dir_.path() / "secret.txt", "s");
  // These files exist, so the refusals below cannot come from absence alone.
  pondel_test::write(canvas_ / "release-copy.json", "s");
  fs::create_directories(files_ / "sub");
  pondel_test::write(files_ / "sub" / "deep.mp4", "d");
  // Only an entry directly in the files folder passes. The path with ".." starts with the folder's
  // own text, so comparing prefixes would let it through, and sub/deep.mp4 lies inside but one
  // level too deep. The bare kept name fails because it is relative.
  const std::string outside[] = {
      (dir_.path() / "secret.txt").string(),
      "file://" + (dir_.path() / "secret.txt").string(),
      (files_ / ".." / "release-copy.json").string(),
      (files_ / "sub" / "deep.mp4").string(),
      files_.string(),
      (files_ / "missing.mp4").string(),
      file_name("https://h/s/boop.mp3"),  // relative
      "/etc/passwd",
      "ftp://h/s/boop.mp3",
  };
  for (const std::string& ref : outside) {
    SCOPED_TRACE(ref);
    auto refused = player::resolve(&store, ref);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, ref + " is not there");
  }

  // Without a store there is no folder to check against, so even a good path is refused, with a
  // text of its own.
  auto no_store = player::resolve(nullptr, kept.string());
  ASSERT_FALSE(no_store);
  EXPECT_EQ(no_store.error().text, "no local file for " + kept.string());
}

TEST_F(KeptFolder, ResolveRefusesALinkOutOfTheFilesFolder) {
  keep_all();
  player::KeptStore store(canvas_, nullptr);
  pondel_test::write(dir_.path() / "secret.txt", "s");
  // By name the link sits directly in the files folder; only following it shows that its target
  // lies outside.
  const fs::path link = files_ / "link.mp4";
  std::error_code ec;
  fs::create_symlink(dir_.path() / "secret.txt", link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto refused = player::resolve(&store, link.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, link.string() + " is not there");
}

}  // namespace
