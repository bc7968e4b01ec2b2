// Configuration, playlist and autosave commands through the real dispatcher.
#include <fcntl.h>
#include <sys/stat.h>

#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>
#include <functional>
#include <thread>

#include "command_test_support.hpp"
#include "commands/config.hpp"
#include "services/autosave/autosave.hpp"
#include "support/as_nobody.hpp"
#include "json/read.hpp"
#include "models/models.hpp"

namespace tkm::testing_support {
namespace {

using testing_support::kNobody;

// This text is spliced unescaped into call arguments as a JSON value, so it must stay a valid
// playlist; several helpers read it without checking the result.
const std::string kPlaylist =
    R"({"id":"pl-1","name":"Friday set","createdAt":"2025-03-09T20:00:00Z","updatedAt":"2025-03-09T21:00:00Z",)"
    R"("tracks":[{"id":"t1","title":"Song","artist":"Artist","deckId":"d1","order":0,"isPlaying":false,)"
    R"("playHistory":[]}],"decks":[{"id":"d1","name":"Deck 1","type":"vinyl","order":0}]})";

// The name goes in without escaping, so it must hold no quote, backslash or control character.
std::string playlist_named(std::string_view name) {
  return R"({"id":"x","name":")" + std::string(name) + R"(","createdAt":"c","updatedAt":"u","tracks":[]})";
}

// Reading and writing again gives the text in the form the commands answer. The read result is
// used unchecked, so the input must be a valid playlist.
std::string compact(std::string_view playlist_text) { return json::write(*json::read<Playlist>(playlist_text)); }

std::string json_string(const fs::path& path) { return json_text(path.string()); }

// What an unreadable stored file is made of, put at `path` by the test.
struct Unreadable {
  const char* what;
  // Puts the bad file at the given path; the test calls it again for each file it wants to spoil.
  std::function<void(const fs::path&)> make;
  std::string content;  // of a regular file, kept whole where it is set aside
};

// The order of the three entries matters: the tests pair them by index with their own lists of
// expected causes, so a new entry here needs a cause in both. The caller supplies the text that is
// valid JSON but lacks a required field.
std::vector<Unreadable> unreadable_files(std::string_view text_of_wrong_shape) {
  // The inner function holds its own copy of the content, because it is called after this one has
  // returned.
  auto file = [](std::string content) {
    return [content](const fs::path& path) { write_file(path, content); };
  };
  return {
      {"wrong shape", file(std::string(text_of_wrong_shape)), std::string(text_of_wrong_shape)},
      {"empty", file(""), ""},
      {"not UTF-8", file("\xFF"), "\xFF"},
  };
}

// The path an error text names after "; the file was kept as ", checked to lie beside `file`.
fs::path kept_as(const std::string& answer, const fs::path& file) {
  // Everything behind this marker is taken as the path, so it works only for answers that end with
  // it. An answer without the marker gives an empty path. The new name is the old one plus
  // ".unreadable-" and a tail that is not checked here.
  const std::string said = "; the file was kept as ";
  auto at = answer.find(said);
  if (at == std::string::npos) return {};
  fs::path kept = answer.substr(at + said.size());
  EXPECT_EQ(kept.parent_path(), file.parent_path());
  EXPECT_EQ(kept.filename().string().rfind(file.filename().string() + ".unreadable-", 0), 0u) << kept;
  return kept;
}

// ---- configuration ----

TEST_F(CommandsTest, LoadConfigWithoutAFileAnswersDefaultsAndWritesNothing) {
  std::string defaults = "OK " + json::write(Config::make_default());
  EXPECT_EQ(run("load_config"), defaults);
  // The second load must answer the same as the first, which shows that the first left nothing
  // behind that changes the result.
  EXPECT_EQ(run("load_config"), defaults);
  EXPECT_TRUE(fs::is_directory(config_dir())) << "the directory is made when the path is needed";
  EXPECT_FALSE(fs::exists(config_dir() / "config.json"));
}

TEST_F(CommandsTest, SaveConfigThenLoadConfigRoundTrips) {
  Config config = Config::make_default();
  config.language = Language::ja;
  config.recentPlaylists = {"/a/b.json", "caf\xC3\xA9.json"};
  // Zero and a path with a non-ASCII character are values that a careless writer or reader could
  // drop or alter on the way.
  config.autoSaveInterval = 0;
  std::string text = json::write(config);
  EXPECT_EQ(run("save_config", R"({"config":)" + text + "}"), "OK null");
  // The stored file is the indented form, while the command answers the compact one; both come
  // from the same configuration.
  EXPECT_EQ(read_all(config_dir() / "config.json"), json::write_pretty(config));
  EXPECT_EQ(run("load_config"), "OK " + text);
}

TEST_F(CommandsTest, AnUnreadableConfigIsSetAsideBeforeTheDefaultsAreSaved) {
  fs::create_directories(config_dir());
  const fs::path file = config_dir() / "config.json";
  // The first two causes are asked of the parser itself, so the test follows its wording. The
  // third is a literal, as that text does not come from a parse here.
  const std::string causes[] = {json::read<Config>(std::string_view("{}")).error(),
                                json::read<Config>(std::string_view("")).error(),
                                "stream did not contain valid UTF-8"};
  ASSERT_EQ(causes[0].rfind("missing field `language` at line 1 column ", 0), 0u);
  std::vector<fs::path> kept;
  auto files = unreadable_files("{}");
  // Each round starts without a config.json, since the round before removed the one it saved. The
  // files set aside stay, so later rounds must find names of their own beside them.
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].make(file);
    std::string answer = run("load_config");
    EXPECT_EQ(answer.rfind("ERR " + causes[i] + "; the file was kept as ", 0), 0u) << files[i].what << ": " << answer;
    kept.push_back(kept_as(answer, file));
    // symlink_status looks at the name itself, so even a dangling link left here would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << files[i].what;
    EXPECT_EQ(read_all(kept.back()), files[i].content);
    // The interface goes on with the defaults, which are saved over nothing of the user's.
    EXPECT_EQ(run("load_config"), "OK " + json::write(Config::make_default()));
    EXPECT_EQ(run("save_config", R"({"config":)" + json::write(Config::make_default()) + "}"), "OK null");
    fs::remove(file);
  }
  // unique finds equal neighbours only, so the paths are sorted first. An unchanged end means that
  // no two rounds used the same path.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(std::unique(kept.begin(), kept.end()), kept.end()) << "each unreadable file is kept apart";
}

// Everything in `dir` whose name starts with `start`, by name.
std::vector<std::string> names_starting(const fs::path& dir, const std::string& start) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Matches at position 0 only, so this is a prefix test, and an empty start matches every name.
    // The sort afterwards is needed because a directory is listed in no fixed order.
    if (name.rfind(start, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The doubled comma makes the text unparsable while it still looks like a hand-edited file.
// Finding it byte for byte later shows that nothing wrote over the user's edit.
const std::string kTypo = R"({"language": "en",, "theme": "dark"})";
// Ends in an open parenthesis: the tests append the cause of the failed load and the closing one.
const std::string kNotSaved = "ERR The settings are not saved: config.json could not be read, and it is not written over (";

// Takes every descriptor the process may still open, and gives them back when it goes.
class NoDescriptorLeft {
 public:
  // Duplicates standard error until dup fails, which uses up the process's descriptor table.
  // Nothing in the process can open a file until this object goes, so its lifetime should enclose
  // just the calls under test.
  NoDescriptorLeft() {
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorLeft() {
    for (int fd : taken_) ::close(fd);
  }

 private:
  // The descriptors this object owns. A copy of the object would close the same numbers twice, so
  // it is built in place and not copied.
  std::vector<int> taken_;
};

TEST_F(CommandsTest, AReadThatFailsLeavesTheStoredFileAndNoSaveOfTheSettingsGoesOverIt) {
  fs::create_directories(config_dir());
  const fs::path config = config_dir() / "config.json", autosave = config_dir() / "autosave.json";
  struct Case {
    const char* what;
    std::string error;  // the read's own text
    std::function<void(const fs::path&)> make;
    // Whether the loads run with the descriptor table full; the other case fails through the file
    // itself.
    bool descriptors_taken;
  };
  const Case cases[] = {
      // Reading /proc/self/mem at its start fails with an I/O error, as a failing disk does.
      {"an I/O error", "Input/output error (os error 5)",
       [](const fs::path& path) { fs::create_symlink("/proc/self/mem", path); }, false},
      {"no descriptor left", "Too many open files (os error 24)", [](const fs::path& path) { write_file(path, kTypo); },
       true},
  };
  const std::string defaults = R"({"config":)" + json::write(Config::make_default()) + "}";
  for (const Case& c : cases) {
    c.make(config);
    c.make(autosave);
    std::string config_load, autosave_load;
    {
      // The inner block ends the shortage right after the two loads. The checks below list folders
      // and save files, which need descriptors again. The optional stays empty for the I/O error
      // case, so one path serves both.
      std::optional<NoDescriptorLeft> none;
      if (c.descriptors_taken) none.emplace();
      config_load = run("load_config");
      autosave_load = run("load_autosave");
    }
    EXPECT_EQ(config_load, "ERR " + c.error) << c.what;
    EXPECT_EQ(autosave_load, "ERR Failed to read autosave: " + c.error) << c.what;
    // With the empty prefix this lists the whole folder. Exactly the two original names show that
    // a failed read, unlike unreadable content, sets nothing aside.
    EXPECT_EQ(names_starting(config_dir(), ""), (std::vector<std::string>{"autosave.json", "config.json"})) << c.what;
    // The interface now runs on the defaults: saving them would write over the user's file.
    std::string saved = run("save_config", defaults);
    // The refusal repeats the load's error inside its parentheses, so the earlier failed load has
    // to be remembered between the two calls.
    EXPECT_EQ(saved, kNotSaved + c.error + ")") << c.what;
    // The link to /proc/self/mem is skipped because its content cannot be read back for
    // comparison.
    if (!fs::is_symlink(config)) {
      EXPECT_EQ(read_all(config), kTypo) << c.what;
      // The session's own autosave comes first and goes on over the old one.
      EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + "}"), "OK null") << c.what;
      EXPECT_EQ(run("load_autosave").rfind("OK {", 0), 0u) << c.what;
    }
    // A load that reads the file lifts the hold.
    fs::remove(config);
    fs::remove(autosave);
    write_file(config, json::write_pretty(Config::make_default()));
    EXPECT_EQ(run("load_config").rfind("OK {", 0), 0u) << c.what;
    // The same arguments were refused above and are accepted now; what changed is the file and the
    // successful load in between.
    EXPECT_EQ(run("save_config", defaults), "OK null") << c.what;
    fs::remove(config);
  }
}

TEST_F(CommandsTest, AConfigThatCouldNotBeSetAsideIsNotWrittenOverButTheAutosaveIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // As "nobody", for whom root's folder is read-only: the files are nobody's own and writable,
  // so before, a save wrote them where they were. And with every name of the second taken.
  const fs::path config = config_dir() / "config.json", autosave = config_dir() / "autosave.json";
  // The comma before the closing brace makes this invalid JSON, although the playlist inside it is
  // whole.
  const std::string autosave_typo = R"({"playlist": )" + kPlaylist + ",}";
  auto make_files = [&] {
    fs::create_directories(config_dir());
    write_file(config, kTypo);
    write_file(autosave, autosave_typo);
    // Handing over the files but not the folder splits the two rights: nobody may write into the
    // files, yet may not rename them or create names beside them.
    ASSERT_EQ(::chown(config.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(autosave.c_str(), kNobody, kNobody), 0);
  };
  const std::string defaults = json::write(Config::make_default());
  const Config default_config = Config::make_default();
  // Loads both files, saves both, and says what each answered.
  auto load_and_save = [&] {
    // Gathers the four answers in one text, a line per call, so that the same steps can run
    // directly or through as_nobody. The order counts: the configuration's save is refused because
    // its load failed just before, while the autosave's save goes through after its own failed
    // load.
    std::string out;
    auto line = [&](const auto& result) { out += (result ? std::string("OK") : "ERR " + result.error()) + "\n"; };
    line(config::load_config(state_.paths));
    line(config::save_config(state_.paths, default_config));
    line(autosave::load_autosave(state_.paths));
    line(autosave::save_autosave(state_.paths, *json::read<Playlist>(std::string_view(kPlaylist)), std::nullopt));
    return out;
  };
  // Both causes come from parsing the same broken texts here, so the expected messages follow the
  // parser's wording and positions.
  const std::string config_cause = json::read<Config>(std::string_view(kTypo)).error();
  const std::string autosave_cause = "Failed to parse autosave: " + json::read<AutosaveData>(std::string_view(autosave_typo)).error();
  struct Case {
    const char* what;
    std::string could_not;  // why the files could not be set aside
    std::function<std::string()> run;
  };
  const Case cases[] = {
      {"a read-only folder", "Permission denied (os error 13)", [&] { return as_nobody(load_and_save); }},
      {"every name taken", "File exists (os error 17)",
       [&] {
         // Every name of this second and the next two: the loads run well within them.
         auto now = std::chrono::system_clock::now();
         // Covering three seconds keeps the names taken if the clock ticks over between this setup
         // and the loads. That makes 3 x 2 x 100 = 600 folders.
         for (int second = 0; second < 3; ++second) {
           std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
           std::tm local{};
           localtime_r(&at, &local);
           char stamp[32];
           std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
           for (const char* name : {"config.json", "autosave.json"}) {
             // The first name of a second is the bare stamp; the others add a number, from "-2" up
             // to "-100". With these 100 taken, there is no name left to move the file to.
             for (int n = 1; n <= 100; ++n) {
               fs::create_directories(config_dir() / (std::string(name) + ".unreadable-" + stamp + (n == 1 ? "" : "-" + std::to_string(n))));
             }
           }
         }
         return load_and_save();
       }},
  };
  for (const Case& c : cases) {
    make_files();
    std::string said = c.run();
    const std::string config_error = config_cause + "; it could not be set aside: " + c.could_not;
    // The four lines in call order: the load's error, the refused save quoting that error, the
    // autosave's error, and OK for the autosave's save.
    EXPECT_EQ(said, "ERR " + config_error + "\n" + kNotSaved + config_error + ")\nERR " + autosave_cause +
                        "; it could not be set aside: " + c.could_not + "\nOK\n")
        << c.what;
    EXPECT_EQ(read_all(config), kTypo) << c.what;
    // The old autosave text could not be parsed, so a file that parses now must be the one just
    // written.
    EXPECT_EQ(json::read<AutosaveData>(std::string_view(read_all(autosave))).ok(), true)
        << c.what << ": this session's autosave went over the old one";
    // Removes the occupied names along with the files, so the next case starts from an empty
    // place.
    fs::remove_all(config_dir());
  }
}

TEST_F(CommandsTest, AnUnreadableConfigBehindALinkIsSetAsideAndTheLinkKept) {
  fs::create_directories(config_dir());
  fs::create_directories(work() / "dotfiles");
  const fs::path config = config_dir() / "config.json", target = work() / "dotfiles" / "tracklume.json";
  // The link points at a path that exists only after the next line; a symbolic link may be made
  // before its target.
  fs::create_symlink(target, config);
  write_file(target, kTypo);
  std::string answer = run("load_config");
  // Passing the target makes kept_as check that the file was set aside in the linked folder and
  // under the target's name, not beside the link.
  fs::path kept = kept_as(answer, target);
  ASSERT_FALSE(kept.empty()) << answer;
  EXPECT_EQ(read_all(kept), kTypo);
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(fs::read_symlink(config), target);
  // The link dangles at this point, since its target was moved away. The save has to go through it
  // and create the target anew instead of replacing the link.
  EXPECT_EQ(run("save_config", R"({"config":)" + json::write(Config::make_default()) + "}"), "OK null");
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(read_all(target), json::write_pretty(Config::make_default()));
}

// Only the program's own regular file is ever set aside: a folder, a FIFO or a device node in
// the place of config.json or autosave.json, or where a link there leads, stays as and where it
// is (a link to a music folder once had the whole folder renamed). The run goes on as for a
// file that could not be set aside: the settings are not saved over it.
TEST_F(CommandsTest, WhatIsNoRegularFileIsLeftWhereItIs) {
  fs::create_directories(config_dir());
  const fs::path music = work() / "Music", fifo = work() / "fifo", device = work() / "null";
  fs::create_directories(music / "Crates");
  write_file(music / "track.flac", "audio");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Making a device node needs a privilege that the test may lack; without it the device case is
  // left out and the others still run.
  const bool has_device = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
  const std::string is_folder = "Is a directory (os error 21)", not_regular = "the path is not a regular file";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string cause;
    // Empty for the cases that put the object itself at the path; those compare no target.
    fs::path led_to;  // where the link leads
  };
  std::vector<Case> cases = {
      {"a folder", [](const fs::path& path) { fs::create_directories(path / "inside"); }, is_folder, {}},
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, not_regular, {}},
      {"a link to a folder", [&](const fs::path& path) { fs::create_directory_symlink(music, path); }, is_folder, music},
      {"a link to a FIFO", [&](const fs::path& path) { fs::create_symlink(fifo, path); }, not_regular, fifo},
  };
  if (has_device) {
    cases.push_back({"a link to a device", [&](const fs::path& path) { fs::create_symlink(device, path); }, not_regular, device});
  }
  // lstat does not follow links, so for a link this describes the link itself. An object that was
  // replaced, or whose type or mode changed, gives a different pair.
  auto identity = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return std::pair{st.st_ino, st.st_mode};
  };
  const fs::path config = config_dir() / "config.json", autosave = config_dir() / "autosave.json";
  const std::string left = "; it was left where it is: only a regular file is set aside";
  for (const Case& c : cases) {
    c.make(config);
    c.make(autosave);
    // Taken before the commands run, to be compared after all of them. The targets are recorded
    // apart, because a rename through the link would leave the link itself unchanged.
    const auto config_was = identity(config), autosave_was = identity(autosave);
    const auto led_to_was = c.led_to.empty() ? config_was : identity(c.led_to);
    EXPECT_EQ(run("load_config"), "ERR " + c.cause + left) << c.what;
    EXPECT_EQ(run("save_config", R"({"config":)" + json::write(Config::make_default()) + "}"),
              kNotSaved + c.cause + left + ")")
        << c.what;
    EXPECT_EQ(run("load_autosave"), "ERR Failed to read autosave: " + c.cause + left) << c.what;
    // Something at the path counts as an autosave even when it cannot be read, so the load's error
    // can reach the user.
    EXPECT_EQ(run("has_autosave"), "OK true") << c.what;
    EXPECT_EQ(identity(config), config_was) << c.what;
    EXPECT_EQ(identity(autosave), autosave_was) << c.what;
    if (!c.led_to.empty()) {
      EXPECT_EQ(identity(c.led_to), led_to_was) << c.what;
    }
    EXPECT_EQ(read_all(music / "track.flac"), "audio") << c.what;
    // A file set aside keeps its name and gets a tail that starts with a dot, so "Music." would
    // find a moved folder but not Music itself. Both folders are searched, as a link's target lies
    // in the second.
    for (const fs::path& dir : {config_dir(), work()}) {
      EXPECT_EQ(names_starting(dir, "config.json.").size() + names_starting(dir, "autosave.json.").size() +
                    names_starting(dir, "Music.").size() + names_starting(dir, "fifo.").size() + names_starting(dir, "null.").size(),
                0u)
          << c.what << ": something was set aside in " << dir;
    }
    fs::remove_all(config);  // the link, not what it leads to
    fs::remove_all(autosave);
    // With nothing at the path, the load answers the defaults and the earlier failure does not
    // carry over into the next case.
    EXPECT_EQ(run("load_config"), "OK " + json::write(Config::make_default())) << c.what;
  }
}

// Another program replaces config.json (a rename over it, as editors and sync tools save) with
// a readable and an unreadable configuration in turn while it is loaded: only unreadable ones
// are ever set aside, and a load that answers a configuration answers the readable one (or the
// defaults, in the moment after one was set aside, when there is none).
TEST_F(CommandsTest, AConfigReplacedWhileItIsLoadedIsSetAsideOnlyWhenUnreadable) {
  fs::create_directories(config_dir());
  const fs::path config = config_dir() / "config.json";
  Config readable = Config::make_default();
  // A language other than the default makes this configuration distinguishable from the defaults,
  // which a load answers when the file is missing.
  readable.language = Language::ja;
  const std::string contents[] = {json::write_pretty(readable), kTypo};
  std::atomic<bool> stop = false;
  // Even rounds put the readable text in place, odd ones the broken text. Each is written whole
  // under another name first, so that the rename shows a loader either the old file or the new one
  // and no half-written state.
  std::thread replacer([&] {
    for (int round = 0; !stop; ++round) {
      const fs::path next = work() / ("next-" + std::to_string(round % 2));
      write_file(next, contents[round % 2]);
      ASSERT_EQ(::rename(next.c_str(), config.c_str()), 0);
    }
  });
  // Until enough files were set aside, within the 100 names a second has for them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
  int loads = 0, readable_loads = 0;
  // Stops at 60 files set aside, well below the 100 names of one second, so that running out of
  // names does not disturb the result.
  while (std::chrono::steady_clock::now() < until && names_starting(config_dir(), "config.json.").size() < 60) {
    auto loaded = config::load_config(state_.paths);
    ++loads;
    // Defaults are passed over here: they are the answer when a load finds no file. What remains
    // must be the readable configuration, whole.
    if (loaded && json::write(*loaded) != json::write(Config::make_default())) {
      ++readable_loads;
      EXPECT_EQ(json::write(*loaded), json::write(readable));
    }
  }
  // The flag has to be set before the join, since the replacer loops until it sees it. Joining
  // first would wait without end, and counting before the join could still race with a rename.
  stop = true;
  replacer.join();
  const auto kept = names_starting(config_dir(), "config.json.");
  // These two checks guard the test itself: both kinds of content must have been met, or the count
  // of wrongly kept files would prove nothing.
  EXPECT_GT(kept.size(), 0u) << "no load met an unreadable configuration in " << loads << " loads";
  EXPECT_GT(readable_loads, 0);
  int readable_kept = 0;
  // The comparison adds 1 for a kept file whose content is not the broken text, so the sum counts
  // readable files that were set aside by mistake.
  for (const std::string& name : kept) readable_kept += read_all(config_dir() / name) != kTypo;
  EXPECT_EQ(readable_kept, 0) << "of " << kept.size() << " files set aside in " << loads << " loads";
}

TEST_F(CommandsTest, SaveConfigOntoADirectoryFails) {
  // No load comes before the save here, so the answer is the write's own error and not the refusal
  // that follows a failed load.
  fs::create_directories(config_dir() / "config.json");
  EXPECT_EQ(run("save_config", R"({"config":)" + json::write(Config::make_default()) + "}"),
            "ERR Is a directory (os error 21)");
}

TEST_F(CommandsTest, ConfigDirectoryFailuresReachEveryConfigAndAutosaveCommand) {
  // A regular file takes the place of a parent folder, so the program's folder below it cannot be
  // made and the error comes before any stored file is looked at.
  write_file(root_ / "config", "a file where the base directory should be");
  for (const char* name : {"load_config", "has_autosave", "load_autosave", "delete_autosave"}) {
    EXPECT_EQ(run(name), "ERR Not a directory (os error 20)") << name;
  }
  EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + "}"), "ERR Not a directory (os error 20)");

  state_.paths = AppPaths{};  // no base directory can be determined
  // A second dispatcher is built over the changed state and shares the pool with the fixture's
  // own.
  Dispatcher lost([this](Task task) { boost::asio::post(pool_, std::move(task)); }, state_);
  std::promise<CommandReply> reply;
  // The callback refers to the local promise, which is sound because the test waits for the answer
  // before the promise goes out of scope. The body is compared bare, without the "ERR " that run
  // puts in front.
  ASSERT_TRUE(lost.dispatch("load_config", CallArgs{"{}"}, [&](CommandReply r) { reply.set_value(r); }));
  EXPECT_EQ(reply.get_future().get().body, "unknown path");
}

// ---- playlists ----

std::string save_args(const fs::path& file, std::string_view playlist = kPlaylist) {
  // The playlist goes in as raw JSON, while the path is turned into a quoted and escaped JSON
  // string.
  return R"({"playlist":)" + std::string(playlist) + R"(,"path":)" + json_string(file) + "}";
}
std::string path_args(const fs::path& file) { return R"({"path":)" + json_string(file) + "}"; }

TEST_F(CommandsTest, SavePlaylistThenLoadItBack) {
  fs::path file = work() / "set.json";
  const std::string saved = run("save_playlist", save_args(file));
  // Both answers are compared whole, "OK " included, so the version a save returns must be exactly
  // what a later query gives.
  EXPECT_EQ(saved, run("playlist_file_version", path_args(file)));
  std::string stored = read_all(file);
  EXPECT_EQ(stored, json::write_pretty(*json::read<Playlist>(std::string_view(kPlaylist))));
  EXPECT_EQ(stored.front(), '{');
  // The stored text ends with its brace, so no newline is added after it.
  EXPECT_EQ(stored.back(), '}');
  EXPECT_EQ(stored.substr(0, 10), "{\n  \"id\": ");
  EXPECT_EQ(run("load_playlist", R"({"path":)" + json_string(file) + "}"), "OK " + compact(kPlaylist));
  Playlist playlist = *json::read<Playlist>(std::string_view(kPlaylist));
  EXPECT_EQ(run("load_playlist_validated", R"({"path":)" + json_string(file) + "}"),
            "OK " + json::write(LoadPlaylistResult{playlist, validate_playlist(playlist)}));
}

// A save answers the version of the file it wrote, which the file keeps while nobody touches it:
// a remote save takes it as the proof that the file still holds the set.
TEST_F(CommandsTest, ASavedPlaylistKeepsItsVersionUntilAnotherProgramChangesTheFile) {
  const fs::path file = work() / "set.json";
  const fs::path older = work() / "older.json";
  const std::string older_set = playlist_named("Friday, older");
  const std::string set = playlist_named("Friday, newer");  // as long as the older one
  // Equal lengths take the file size away as a clue, so the older copy must be told apart by
  // something else.
  ASSERT_EQ(older_set.size(), set.size());
  // The older copy: saved before, its time an hour earlier.
  auto put_older_copy = [&] {
    write_file(older, json::write_pretty(*json::read<Playlist>(std::string_view(older_set))));
    // Access and modification time are both set one hour, 3600 seconds, back, so the copy looks
    // like an earlier save.
    const struct timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, older.c_str(), hour_ago, 0);
  };
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"deleted", [&] { fs::remove(file); }},
      {"emptied", [&] { fs::resize_file(file, 0); }},
      {"an older copy renamed over it", [&] { put_older_copy(); fs::rename(older, file); }},
      {"an older copy written into it, with its time", [&] {
         put_older_copy();
         // The older copy's times are read first and put back after the write, because writing
         // into the file sets its modification time to now.
         struct stat copy {};
         ::stat(older.c_str(), &copy);
         write_file(file, read_all(older));
         const struct timespec times[2] = {copy.st_atim, copy.st_mtim};
         ::utimensat(AT_FDCWD, file.c_str(), times, 0);
       }},
      {"replaced by a folder", [&] { fs::remove(file); fs::create_directory(file); }},
  };
  for (const Change& change : changes) {
    // remove_all and not remove, so that a folder left by a change at this path goes too, whatever
    // the order of the list.
    fs::remove_all(file);
    const std::string saved = run("save_playlist", save_args(file, set));
    ASSERT_EQ(saved.rfind("OK \"", 0), 0u) << saved;
    // Asked before the change is made, this shows that the version is stable by itself; otherwise
    // the difference found below would mean nothing.
    EXPECT_EQ(run("playlist_file_version", path_args(file)), saved) << "left alone: " << change.what;
    change.make();
    const std::string now = run("playlist_file_version", path_args(file));
    EXPECT_NE(now, saved) << change.what;
    // A changed, missing or replaced file is an ordinary answer for this command, not an error.
    EXPECT_EQ(now.rfind("OK ", 0), 0u) << change.what << ": " << now;
  }
  // A missing file, a missing folder and a path with a NUL give the same null, so a caller needs
  // just one check for "no version".
  EXPECT_EQ(run("playlist_file_version", path_args(work() / "absent.json")), "OK null");
  EXPECT_EQ(run("playlist_file_version", path_args(work() / "absent" / "set.json")), "OK null");
  EXPECT_EQ(run("playlist_file_version", R"({"path":"a\u0000b"})"), "OK null");
}

TEST_F(CommandsTest, SavePlaylistReplacesSafelyAndReportsSystemErrors) {
  fs::path file = work() / "set.json";
  write_file(file, "old content");
  ::chmod(file.c_str(), 0600);
  const std::string saved = run("save_playlist", save_args(file));
  EXPECT_EQ(saved, run("playlist_file_version", path_args(file)));
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced file keeps its mode";
  EXPECT_EQ(run("save_playlist", R"({"playlist":)" + kPlaylist + R"(,"path":)" +
                                     json_string(work() / "missing" / "set.json") + "}"),
            "ERR No such file or directory (os error 2)");
  // A failed save must not create the missing folder on the way.
  EXPECT_FALSE(fs::exists(work() / "missing"));
  // A path holding NUL would be cut short by the system: refused as a missing file.
  EXPECT_EQ(run("save_playlist", R"({"playlist":)" + kPlaylist + R"(,"path":")" + (work() / "set.json").string() +
                                     R"(\u0000.bak"})"),
            "ERR No such file or directory (os error 2)");
  EXPECT_EQ(read_all(file), json::write_pretty(*json::read<Playlist>(std::string_view(kPlaylist))));
}

TEST_F(CommandsTest, LoadPlaylistErrors) {
  write_file(work() / "no-id.json", R"({"name":"n","createdAt":"c","updatedAt":"u","tracks":[]})");
  // The byte E9 is an accented letter in Latin-1, but in UTF-8 it opens a longer sequence that the
  // quote behind it breaks.
  write_file(work() / "latin1.json", "{\"id\":\"caf\xE9\"}");
  // The star applies to the whole chain, so this looks at the first character of the error text.
  // If that is not the m of "missing", the cause stays empty and the assertion below fails.
  std::string missing_id = *json::read<Playlist>(std::string_view(R"({"name":"n"})")).error().data() == 'm'
                               ? json::read<Playlist>(std::string_view(read_all(work() / "no-id.json"))).error()
                               : "";
  ASSERT_EQ(missing_id.rfind("missing field `id` at line 1 column ", 0), 0u) << missing_id;
  struct Case {
    fs::path path;
    std::string plain, validated;
  } cases[] = {
      {work() / "no-id.json", missing_id, "Invalid JSON format: " + missing_id},
      {work() / "latin1.json", "stream did not contain valid UTF-8", "Cannot read file: stream did not contain valid UTF-8"},
      {work() / "absent.json", "No such file or directory (os error 2)",
       "Cannot read file: No such file or directory (os error 2)"},
      {work(), "Is a directory (os error 21)", "Cannot read file: Is a directory (os error 21)"},
      // Answered at once: a FIFO without a writer would hold the worker, /dev/zero fill the memory.
      {work() / "fifo.json", "the path is not a regular file", "Cannot read file: the path is not a regular file"},
      {"/dev/zero", "the path is not a regular file", "Cannot read file: the path is not a regular file"},
  };
  // The table above holds just the path; the FIFO has to exist before the loop reaches its row.
  ASSERT_EQ(::mkfifo((work() / "fifo.json").c_str(), 0600), 0);
  for (const auto& c : cases) {
    EXPECT_EQ(run("load_playlist", R"({"path":)" + json_string(c.path) + "}"), "ERR " + c.plain);
    EXPECT_EQ(run("load_playlist_validated", R"({"path":)" + json_string(c.path) + "}"), "ERR " + c.validated);
  }
  EXPECT_EQ(run("load_playlist", R"({"path":"a\u0000b"})"), "ERR No such file or directory (os error 2)");
}

TEST_F(CommandsTest, SavePlaylistRefusesAFifoAtOnce) {
  fs::path fifo = work() / "set.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A reader is waiting, so a save that wrote into the FIFO would go through instead of blocking.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A non-blocking open for reading succeeds on a FIFO without a writer, so the test does not hang
  // here.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run("save_playlist", R"({"playlist":)" + kPlaylist + R"(,"path":)" + json_string(fifo) + "}"),
            "ERR the path is not a regular file");
  char byte;
  // Zero means end of file: no data is waiting and no writer holds the FIFO. A written byte would
  // make it 1.
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
  ::close(reader);
}

TEST_F(CommandsTest, PlaylistsWithTheLongestNamesSaveAndLoad) {
  const long longest = ::pathconf(work().c_str(), _PC_NAME_MAX);
  for (std::size_t length : {std::size_t{236}, static_cast<std::size_t>(longest)}) {
    // The five characters of ".json" are part of the length, so 236 is made of 231 letters and the
    // ending. The other length is the longest name the file system takes, which leaves no room to
    // append to it for a temporary file.
    fs::path file = work() / (std::string(length - 5, 'L') + ".json");
    std::string path = R"("path":)" + json_string(file);
    // The first save creates the file and the second replaces it, so both ways are tried with the
    // long name.
    for (int save = 0; save < 2; ++save) {
      const std::string saved = run("save_playlist", R"({"playlist":)" + kPlaylist + "," + path + "}");
      EXPECT_EQ(saved, run("playlist_file_version", path_args(file))) << length;
    }
    EXPECT_EQ(run("load_playlist", "{" + path + "}"), "OK " + compact(kPlaylist));
    fs::remove(file);
  }
  EXPECT_TRUE(fs::is_empty(work())) << "no temporary file is left behind";
}

TEST_F(CommandsTest, ValidatedLoadReturnsInvalidPlaylistsWithTheirFindings) {
  fs::path file = work() / "empty-id.json";
  // An empty id is still a string, so the text parses; it is the validation that objects. The
  // command therefore answers OK and carries the finding in its result.
  std::string text = R"({"id":"","name":"n","createdAt":"c","updatedAt":"u","tracks":[]})";
  write_file(file, text);
  Playlist playlist = *json::read<Playlist>(std::string_view(text));
  ValidationResult validation = validate_playlist(playlist);
  ASSERT_FALSE(validation.isValid);
  ASSERT_FALSE(validation.errors.empty());
  EXPECT_EQ(validation.errors[0].message, "Playlist ID is missing");
  EXPECT_EQ(run("load_playlist_validated", R"({"path":)" + json_string(file) + "}"),
            "OK " + json::write(LoadPlaylistResult{playlist, validation}));
}

TEST_F(CommandsTest, ValidatePlaylistJson) {
  // The playlist travels as text inside a JSON string, so it is quoted and escaped once more,
  // unlike the playlist of a save.
  auto arg = [](std::string_view text) { return R"({"json":)" + json::write(std::string(text)) + "}"; };
  Playlist playlist = *json::read<Playlist>(std::string_view(kPlaylist));
  EXPECT_EQ(run("validate_playlist_json", arg(kPlaylist)), "OK " + json::write(validate_playlist(playlist)));
  std::string empty_id = R"({"id":"","name":"n","createdAt":"c","updatedAt":"u","tracks":[]})";
  EXPECT_EQ(run("validate_playlist_json", arg(empty_id)),
            "OK " + json::write(validate_playlist(*json::read<Playlist>(std::string_view(empty_id)))));
  EXPECT_NE(run("validate_playlist_json", arg(empty_id)).find(R"("isValid":false)"), std::string::npos);
  // Four ways to fail: a missing field, extra text after a whole playlist, no JSON, and nothing.
  // They are errors of the command, whereas a playlist that parses but is invalid is an OK answer.
  for (std::string bad : {std::string("{}"), kPlaylist + " {}", std::string("not json"), std::string("")}) {
    EXPECT_EQ(run("validate_playlist_json", arg(bad)),
              "ERR Invalid JSON format: " + json::read<Playlist>(std::string_view(bad)).error());
  }
  EXPECT_EQ(run("validate_playlist_json", arg("{}")).rfind("ERR Invalid JSON format: missing field `id` at line 1", 0), 0u);
  EXPECT_NE(run("validate_playlist_json", arg(kPlaylist + " {}")).find("trailing characters at line 1"),
            std::string::npos);
}

TEST_F(CommandsTest, RecentPlaylistsListsReadablePlaylistsOnlyInOrder) {
  write_file(work() / "a.json", playlist_named("Alpha"));
  // Neither the .txt ending nor the empty name keeps a playlist off the list; being readable as
  // one is what counts.
  write_file(work() / "b.txt", playlist_named(""));
  write_file(work() / "notes.json", "plain text");
  fs::create_directories(work() / "dir.json");
  ASSERT_EQ(::mkfifo((work() / "fifo.json").c_str(), 0600), 0);
  // a.json stands in the list twice and is expected twice, so duplicates are kept and the order is
  // that of the request.
  std::vector<fs::path> paths = {work() / "missing.json", work() / "a.json",    work() / "dir.json",
                                 work() / "fifo.json",    work() / "notes.json", work() / "b.txt",
                                 "/dev/zero",             work() / "a.json"};
  std::string list = "[";
  // The list starts as "[" with size 1, so the comma is left out before the first path alone.
  for (const auto& path : paths) list += (list.size() > 1 ? "," : "") + json_string(path);
  list += "]";
  // A FIFO without a writer (and /dev/zero) must be skipped at once, not block the worker.
  EXPECT_EQ(run("list_recent_playlists", R"({"paths":)" + list + "}"),
            "OK [[" + json_string(work() / "a.json") + R"(,"Alpha"],[)" + json_string(work() / "b.txt") + R"(,""],[)" +
                json_string(work() / "a.json") + R"(,"Alpha"]])");
  EXPECT_EQ(run("list_recent_playlists", R"({"paths":[]})"), "OK []");
}

// ---- autosave ----

TEST_F(CommandsTest, NoAutosaveYet) {
  EXPECT_EQ(run("has_autosave"), "OK false");
  EXPECT_TRUE(fs::is_directory(config_dir()));
  EXPECT_EQ(run("load_autosave"), "OK null");
  // Deleting an autosave that does not exist succeeds, so a caller need not ask first.
  EXPECT_EQ(run("delete_autosave"), "OK null");
}

TEST_F(CommandsTest, SaveLoadAndDeleteTheAutosave) {
  Playlist playlist = *json::read<Playlist>(std::string_view(kPlaylist));
  // Leaving originalPath out and passing null must store the same thing: the key is written with
  // null in both rounds.
  for (std::string original : {std::string(""), std::string(R"(,"originalPath":null)")}) {
    EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + original + "}"), "OK null");
    std::string stored = read_all(config_dir() / "autosave.json");
    EXPECT_NE(stored.find("\n  \"originalPath\": null,\n"), std::string::npos) << stored;
    EXPECT_EQ(run("has_autosave"), "OK true");
    auto data = json::read<AutosaveData>(std::string_view(stored));
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->playlist, playlist);
    EXPECT_FALSE(data->originalPath);
    EXPECT_EQ(stored, json::write_pretty(*data));
    std::string loaded = run("load_autosave");
    EXPECT_EQ(loaded, "OK " + json::write(*data));
    EXPECT_NE(loaded.find(R"("originalPath":null)"), std::string::npos);
  }
  EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + R"(,"originalPath":"/music/set.json"})"), "OK null");
  auto data = json::read<AutosaveData>(std::string_view(read_all(config_dir() / "autosave.json")));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->originalPath, std::optional<std::string>("/music/set.json"));
  // The last six characters are the offset, so the time is stored as UTC whatever the machine's
  // zone.
  EXPECT_EQ(data->savedAt.substr(data->savedAt.size() - 6), "+00:00");
  EXPECT_EQ(run("delete_autosave"), "OK null");
  EXPECT_FALSE(fs::exists(config_dir() / "autosave.json"));
  EXPECT_EQ(run("has_autosave"), "OK false");
}

TEST_F(CommandsTest, AnUnreadableAutosaveIsSetAsideAndAutosaveGoesOn) {
  fs::create_directories(config_dir());
  const fs::path file = config_dir() / "autosave.json";
  // Whole JSON that lacks savedAt, which is required; originalPath, by contrast, may be missing,
  // as the last part of this test shows.
  std::string no_saved_at = R"({"playlist":)" + kPlaylist + R"(,"originalPath":null})";
  const std::string causes[] = {
      "Failed to parse autosave: " + json::read<AutosaveData>(std::string_view(no_saved_at)).error(),
      "Failed to parse autosave: " + json::read<AutosaveData>(std::string_view("")).error(),
      "Failed to read autosave: stream did not contain valid UTF-8"};
  ASSERT_EQ(causes[1].rfind("Failed to parse autosave: EOF while parsing a value at line 1 column ", 0), 0u);
  auto files = unreadable_files(no_saved_at);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].make(file);
    EXPECT_EQ(run("has_autosave"), "OK true") << files[i].what;
    std::string answer = run("load_autosave");
    EXPECT_EQ(answer.rfind("ERR " + causes[i] + "; the file was kept as ", 0), 0u) << files[i].what << ": " << answer;
    // kept_as checks the place and the name, and the read shows that the content was moved
    // unaltered.
    EXPECT_EQ(read_all(kept_as(answer, file)), files[i].content);
    // The next start finds no autosave, and autosaves are written as before.
    EXPECT_EQ(run("has_autosave"), "OK false") << files[i].what;
    EXPECT_EQ(run("load_autosave"), "OK null");
    EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + "}"), "OK null");
    EXPECT_EQ(run("load_autosave").rfind("OK {", 0), 0u);
    EXPECT_EQ(run("delete_autosave"), "OK null");
  }
  std::string no_original = R"({"playlist":)" + kPlaylist + R"(,"savedAt":"2025-03-09T21:00:00.042+00:00"})";
  write_file(file, no_original);
  EXPECT_EQ(run("load_autosave"), "OK " + json::write(*json::read<AutosaveData>(std::string_view(no_original))));
  fs::remove(file);
  // A folder now stands where the file belongs. Deleting and saving both report it, each with its
  // own wording in front of the system's text.
  fs::create_directories(file);
  EXPECT_EQ(run("delete_autosave"), "ERR Failed to delete autosave: Is a directory (os error 21)");
  EXPECT_EQ(run("save_autosave", R"({"playlist":)" + kPlaylist + "}"),
            "ERR Failed to write autosave: Is a directory (os error 21)");
}

TEST_F(CommandsTest, AutosaveCallsRunInArrivalOrder) {
  // Each round sends a save and then a delete without waiting: the delete must always win,
  // however the workers are scheduled.
  std::string save = R"({"playlist":)" + kPlaylist + "}";
  for (int round = 0; round < 30; ++round) {
    std::vector<std::future<CommandReply>> replies;
    for (const char* name : {"save_autosave", "delete_autosave"}) {
      // The promise is shared with the callback, because the reply may come after this pass of the
      // loop has ended.
      auto promise = std::make_shared<std::promise<CommandReply>>();
      replies.push_back(promise->get_future());
      ASSERT_TRUE(dispatcher_->dispatch(name, CallArgs{name == std::string("save_autosave") ? save : "{}"},
                                        [promise](CommandReply reply) { promise->set_value(std::move(reply)); }));
    }
    // Both replies must be in before the folder is checked; otherwise the delete might still be
    // running.
    for (auto& reply : replies) EXPECT_TRUE(reply.get().ok);
    ASSERT_FALSE(fs::exists(config_dir() / "autosave.json")) << "a stale autosave came back in round " << round;
  }
}

TEST_F(CommandsTest, ConcurrentConfigSavesKeepTheLastArrival) {
  std::vector<std::future<CommandReply>> replies;
  Config config = Config::make_default();
  // Forty saves are sent without waiting, each with a different interval, so the stored number
  // tells which one was written last.
  for (std::uint32_t interval = 1; interval <= 40; ++interval) {
    config.autoSaveInterval = interval;
    auto promise = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(dispatcher_->dispatch("save_config", CallArgs{R"({"config":)" + json::write(config) + "}"},
                                      [promise](CommandReply reply) { promise->set_value(std::move(reply)); }));
  }
  for (auto& reply : replies) EXPECT_TRUE(reply.get().ok);
  // After the loop config still holds interval 40, the last one sent, so a file from an earlier
  // save would differ.
  EXPECT_EQ(read_all(config_dir() / "config.json"), json::write_pretty(config));
}

}  // namespace
}  // namespace tkm::testing_support
