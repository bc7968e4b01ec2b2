// The dispatcher and the seven synchronous commands, and argument reading for every command.
#include "command_test_support.hpp"
#include "commands/command_table.hpp"
#include "models/models.hpp"
#include "support/refused_calls.hpp"

#include <sys/syscall.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tkm::testing_support {
namespace {

// Carries a key that the record does not know, to show that such keys do not reach the overlay.
const char* kTrackPlaying =
    R"({"id":"t1","title":"Song","artist":"Artist","deckName":"Deck 1","extra":"dropped"})";

TEST_F(CommandsTest, UnknownNamesAreNotTakenAndNotAnswered) {
  // Near misses of real names: another case, a space before or after, an added underscore. Names
  // must match exactly, and the empty name is unknown too.
  for (const char* name : {"log_debug", "Log_Info", "log_info ", " log_info", "LOAD_CONFIG", "", "get_fonts",
                           "list_fonts_", "plugin:event|listen"}) {
    bool called = false;
    // The return value alone tells the caller that nobody will answer. The flag can be captured by
    // reference because the responder is not called.
    EXPECT_FALSE(dispatcher_->dispatch(name, CallArgs{"{}"}, [&](CommandReply) { called = true; })) << name;
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(log_entries().empty());
}

// Parameters are checked in the order of the command's declaration and not in the order of the
// text. In {"message":5,"category":true} both values of log_warning are wrong and message stands
// first, yet the error names category.
TEST_F(CommandsTest, ArgumentErrorsNameTheFirstBadParameter) {
  std::string playlist = R"({"id":"p","name":"n","createdAt":"c","updatedAt":"u","tracks":[]})";
  struct Case {
    const char* name;
    std::string args;
    std::string error;
  } cases[] = {
      {"log_info", R"({"message":"m"})",
       "invalid args `category` for command `log_info`: command log_info missing required key category"},
      {"log_warning", R"({"category":"c","message":5})",
       "invalid args `message` for command `log_warning`: invalid type: integer `5`, expected a string"},
      {"log_warning", R"({"message":5,"category":true})",
       "invalid args `category` for command `log_warning`: invalid type: boolean `true`, expected a string"},
      {"log_error", R"({"category":"c","message":"m","details":5})",
       "invalid args `details` for command `log_error`: invalid type: integer `5`, expected a string"},
      {"log_action", R"({"category":"c","message":"m"})",
       "invalid args `action` for command `log_action`: command log_action missing required key action"},
      {"log_info", R"({"category":null,"message":"m"})",
       "invalid args `category` for command `log_info`: invalid type: null, expected a string"},
      {"broadcast_overlay_config", "{}",
       "invalid args `payload` for command `broadcast_overlay_config`: command broadcast_overlay_config missing "
       "required key payload"},
      {"save_config", R"({"config":{}})",
       "invalid args `config` for command `save_config`: missing field `language`"},
      {"save_config", R"({"config":5})",
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct Config"},
      {"load_playlist", R"({"path":5})",
       "invalid args `path` for command `load_playlist`: invalid type: integer `5`, expected a string"},
      {"load_playlist_validated", "{}",
       "invalid args `path` for command `load_playlist_validated`: command load_playlist_validated missing required "
       "key path"},
      {"save_playlist", R"({"path":"x.json"})",
       "invalid args `playlist` for command `save_playlist`: command save_playlist missing required key playlist"},
      {"save_playlist", R"({"playlist":)" + playlist + R"(,"path":1.5})",
       "invalid args `path` for command `save_playlist`: invalid type: floating point `1.5`, expected a string"},
      {"save_playlist", R"({"playlist":{"name":"n"},"path":"x.json"})",
       "invalid args `playlist` for command `save_playlist`: missing field `id`"},
      {"list_recent_playlists", R"({"paths":null})",
       "invalid args `paths` for command `list_recent_playlists`: invalid type: null, expected a sequence"},
      {"list_recent_playlists", R"({"paths":["a.json",1]})",
       "invalid args `paths` for command `list_recent_playlists`: invalid type: integer `1`, expected a string"},
      {"validate_playlist_json", R"({"json":{}})",
       "invalid args `json` for command `validate_playlist_json`: invalid type: map, expected a string"},
      {"save_autosave", R"({"playlist":)" + playlist + R"(,"originalPath":5})",
       "invalid args `originalPath` for command `save_autosave`: invalid type: integer `5`, expected a string"},
      {"broadcast_playing_update", R"({"tracks":[{"id":"1","title":"t","artist":"a"}]})",
       "invalid args `tracks` for command `broadcast_playing_update`: missing field `deckName`"},
      {"broadcast_playing_update", R"({"tracks":{}})",
       "invalid args `tracks` for command `broadcast_playing_update`: invalid type: map, expected a sequence"},
      // Inside a record the keys are visited in byte order: deckId before lastPlayed.
      {"broadcast_deck_candidates", R"({"candidates":{"lastPlayed":5,"deckId":7}})",
       "invalid args `candidates` for command `broadcast_deck_candidates`: invalid type: integer `7`, expected a "
       "string"},
      {"broadcast_decks_config", R"({"decks":[{"id":"d","name":"n","type":"turntable"}]})",
       "invalid args `decks` for command `broadcast_decks_config`: unknown variant `turntable`, expected one of "
       "`vinyl`, `cd`, `controller`, `software`"},
      {"broadcast_recording_status", R"({"isRecording":"true"})",
       "invalid args `isRecording` for command `broadcast_recording_status`: invalid type: string \"true\", expected "
       "a boolean"},
      {"broadcast_recording_status", "{}",
       "invalid args `isRecording` for command `broadcast_recording_status`: command broadcast_recording_status "
       "missing required key isRecording"},
      {"broadcast_recording_status", R"({"isRecording":null})",
       "invalid args `isRecording` for command `broadcast_recording_status`: invalid type: null, expected a boolean"},
      {"broadcast_save_result", R"({"success":true,"message":5})",
       "invalid args `message` for command `broadcast_save_result`: invalid type: integer `5`, expected a string"},
      {"import_font", R"({"sourcePath":null})",
       "invalid args `sourcePath` for command `import_font`: invalid type: null, expected a string"},
      {"delete_font", "{}",
       "invalid args `filename` for command `delete_font`: command delete_font missing required key filename"},
      {"get_font_base64", R"({"filename":[]})",
       "invalid args `filename` for command `get_font_base64`: invalid type: sequence, expected a string"},
      // Not an object at all: every key is missing.
      {"load_playlist", "[]",
       "invalid args `path` for command `load_playlist`: command load_playlist missing required key path"},
  };
  // Compared whole, since the wording is part of the answer: the parameter, the command, then
  // either the missing key or the type found and the one expected.
  for (const auto& c : cases) EXPECT_EQ(run(c.name, c.args), "ERR " + c.error) << c.name << " " << c.args;
  EXPECT_TRUE(log_entries().empty()) << "a rejected call logs nothing";
  EXPECT_TRUE(received().empty()) << "a rejected call sends nothing";
  EXPECT_FALSE(fs::exists(work() / "x.json"));
}

// Arguments are read straight from the text when they can be; whatever that reading refuses is
// read again from the parsed object, so a call means what its parsed object means.
TEST_F(CommandsTest, ArgumentsMeanWhatTheParsedArgumentObjectMeans) {
  // The four broken bodies hold a lone surrogate, a byte that is not UTF-8, a number too large for
  // a double, and a second value after the first. In each of them category is present and readable
  // before the fault, yet it is reported missing, because a body that does not parse as a whole
  // has no keys.
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  } cases[] = {
      // A repeated key: the last value counts, at the top and inside a record.
      {"broadcast_recording_status", R"({"isRecording":"yes","isRecording":true})", "OK null"},
      {"validate_playlist_json", R"({"json":5,"json":"{}"})",
       "ERR Invalid JSON format: missing field `id` at line 1 column 2"},
      {"broadcast_playing_update",
       R"({"tracks":[{"id":"1","title":5,"title":"t","artist":"a","deckName":"d"}]})", "OK null"},
      // Keys in any order, unknown keys with any well-formed value, white space anywhere.
      {"log_info", " {\n\"details\" : null, \"x\": [1.5e3, {\"y\": \"\\u00e9\"}], \"message\":\"m\", \"category\":\"c\"}\n ",
       "OK null"},
      // A body that is not one JSON value has no keys, whatever stands in it.
      {"log_info", R"({"category":"c","message":"m","x":"\ud800"})",
       "ERR invalid args `category` for command `log_info`: command log_info missing required key category"},
      {"log_info", "{\"category\":\"c\",\"message\":\"m\",\"x\":\"\xff\"}",
       "ERR invalid args `category` for command `log_info`: command log_info missing required key category"},
      {"log_info", R"({"category":"c","message":"m","x":1e999})",
       "ERR invalid args `category` for command `log_info`: command log_info missing required key category"},
      {"log_info", R"({"category":"c","message":"m"} {})",
       "ERR invalid args `category` for command `log_info`: command log_info missing required key category"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.name, c.args), c.answer) << c.name << " " << c.args;
}

// A bytes payload has no keys to look up, so the first data parameter is named with a reason of
// its own, different from the one for a missing key.
TEST_F(CommandsTest, RawBytesAreRefusedAtTheFirstDataParameter) {
  EXPECT_EQ(run("log_info", "", true),
            "ERR invalid args `category` for command `log_info`: command log_info expected a value for key category "
            "but the IPC call used a bytes payload");
  EXPECT_EQ(run("broadcast_save_result", "", true),
            "ERR invalid args `success` for command `broadcast_save_result`: command broadcast_save_result expected a "
            "value for key success but the IPC call used a bytes payload");
  // Commands without data parameters do not look at the payload.
  EXPECT_EQ(run("get_ws_status", "", true), R"(OK {"ready":false,"port":9876,"connected_clients":0})");
  EXPECT_EQ(run("has_autosave", "", true), "OK false");
}

// Absent and null details both leave the entry without a suffix, while empty details still add the
// separator. A line break in a message is written as a backslash and an n, so one entry stays one
// line.
TEST_F(CommandsTest, LogCommandsWriteEntriesWithTheirLevels) {
  EXPECT_EQ(run("log_info", R"({"category":"APP","message":"no details"})"), "OK null");
  EXPECT_EQ(run("log_info", R"({"category":"APP","message":"null details","details":null})"), "OK null");
  EXPECT_EQ(run("log_warning", R"({"category":"UI","message":"empty details","details":""})"), "OK null");
  EXPECT_EQ(run("log_error", R"({"category":"IO","message":"two\nlines","details":"d","extra":[1,2]})"), "OK null");
  EXPECT_EQ(run("log_action", R"({"category":"Play","action":"start","message":"ignored"})"), "OK null");
  // A repeated key holds its last value.
  EXPECT_EQ(run("log_info", R"({"category":1,"message":"last wins","category":"Dup"})"), "OK null");
  auto entries = log_entries();
  // Six calls give six lines, which also shows that the message with the line break was not split
  // in two.
  ASSERT_EQ(entries.size(), 6u);
  // Cuts off the two bracketed fields that stand before the level. The first "] [" joins those two
  // fields, the search then starts 3 characters later and finds the one before the level, and
  // adding 2 lands on the level's opening bracket.
  auto tail = [](const std::string& line) { return line.substr(line.find("] [", line.find("] [") + 3) + 2); };
  EXPECT_EQ(tail(entries[0]), "[INFO] [APP] no details");
  EXPECT_EQ(tail(entries[1]), "[INFO] [APP] null details");
  EXPECT_EQ(tail(entries[2]), "[WARN] [UI] empty details - ");
  EXPECT_EQ(tail(entries[3]), "[ERROR] [IO] two\\nlines - d");
  EXPECT_EQ(tail(entries[4]), "[ACTION] [Play] start");
  EXPECT_EQ(tail(entries[5]), "[INFO] [Dup] last wins");
}

TEST_F(CommandsTest, GetLogPathAnswersTheLogFile) {
  EXPECT_EQ(run("get_log_path"), "OK " + json_text(state_.log->log_path().string()));
  // The path must also stand in the log's own opening lines, so that the file and the command name
  // the same place.
  std::string header = read_all(state_.log->log_path());
  EXPECT_NE(header.find("Log file: " + state_.log->log_path().string() + "\n"), std::string::npos);
}

TEST_F(CommandsTest, GetWsStatusReadsTheThreeAtomics) {
  EXPECT_EQ(run("get_ws_status"), R"(OK {"ready":false,"port":9876,"connected_clients":0})");
  // Set through the shared pointer, so the dispatcher built in SetUp sees the new values. The
  // status is read at each call and not kept from an earlier one.
  state_.ws_state->port = 9877;
  state_.ws_state->ready = true;
  state_.ws_state->connected_clients = 3;
  EXPECT_EQ(run("get_ws_status", R"({"ignored":1})"), R"(OK {"ready":true,"port":9877,"connected_clients":3})");
}

// Unchanged means the same JSON value, not the same text: the object is sent with b first and
// arrives with a first. A null payload is a value like the others and is not taken for a missing
// key.
TEST_F(CommandsTest, BroadcastOverlayConfigSendsAnyPayloadUnchanged) {
  EXPECT_EQ(run("broadcast_overlay_config", R"({"payload":null})"), "OK null");
  EXPECT_EQ(run("broadcast_overlay_config", R"({"payload":{"b":[1,"x"],"a":true}})"), "OK null");
  EXPECT_EQ(run("broadcast_overlay_config", R"({"payload":"text"})"), "OK null");
  EXPECT_EQ(received(), (std::vector<std::string>{R"({"type":"CONFIG_UPDATE","payload":null})",
                                                  R"({"type":"CONFIG_UPDATE","payload":{"a":true,"b":[1,"x"]}})",
                                                  R"({"type":"CONFIG_UPDATE","payload":"text"})"}));
}

// The records are read and written again, so the message can differ from the arguments. The extra
// key of a track is gone, a candidate given as an array is filled by position with its null last
// item left out, and isRecording becomes is_recording. An absent message of a save result,
// however, is sent as null.
TEST_F(CommandsTest, BroadcastCommandsHandTheirRecordsToTheOverlay) {
  struct Case {
    const char* name;
    std::string args;
    std::string message;
  } cases[] = {
      {"broadcast_playing_update", R"({"tracks":[]})", R"({"type":"PLAYING_UPDATE","payload":{"tracks":[]}})"},
      {"broadcast_playing_update", std::string(R"({"tracks":[)") + kTrackPlaying + "]}",
       R"({"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":"t1","title":"Song","artist":"Artist","deckName":"Deck 1"}]}})"},
      {"broadcast_deck_candidates", R"({"candidates":{"deckId":"d1"}})",
       R"({"type":"DECK_CANDIDATES","payload":{"deckId":"d1"}})"},
      {"broadcast_deck_candidates",
       R"({"candidates":{"deckId":"d1","nextUnplayed":["t2","Next","Band",null]}})",
       R"({"type":"DECK_CANDIDATES","payload":{"deckId":"d1","nextUnplayed":{"id":"t2","title":"Next","artist":"Band"}}})"},
      {"broadcast_decks_config", R"({"decks":[{"id":"d1","name":"Deck 1","type":"cd","image":"data:x"}]})",
       R"({"type":"DECKS_CONFIG","payload":{"decks":[{"id":"d1","name":"Deck 1","type":"cd","image":"data:x"}]}})"},
      {"broadcast_recording_status", R"({"isRecording":true})",
       R"({"type":"RECORDING_STATUS","payload":{"is_recording":true}})"},
      {"broadcast_save_result", R"({"success":true})", R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})"},
      {"broadcast_save_result", R"({"success":true,"message":null})",
       R"({"type":"SAVE_RESULT","payload":{"success":true,"message":null}})"},
      {"broadcast_save_result", R"({"success":false,"message":"Disk full"})",
       R"({"type":"SAVE_RESULT","payload":{"success":false,"message":"Disk full"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.name, c.args), "OK null") << c.name;
    // The client is emptied in each round, so the comparison proves that the command sent exactly
    // one message. It also needs the message to be sent before the command is answered, since
    // nothing waits between the two lines.
    EXPECT_EQ(received(), std::vector<std::string>{c.message}) << c.name;
  }
}

// With no client listening, a broadcast is still answered; a later client gets only the newest
// settings and recording status as its greeting (settings first), never the rest.
TEST_F(CommandsTest, BroadcastsWithoutClientsAreAnsweredAndOnlyTheGreetingIsKeptForLaterClients) {
  // Replacing the subscription drops the old one, so the broadcasts below find nobody listening
  // and must still be answered.
  client_ = BroadcastSubscription();  // the only client leaves
  EXPECT_EQ(run("broadcast_recording_status", R"({"isRecording":false})"), "OK null");
  EXPECT_EQ(run("broadcast_overlay_config", R"({"payload":1})"), "OK null");
  EXPECT_EQ(run("broadcast_overlay_config", R"({"payload":2})"), "OK null");
  EXPECT_EQ(run("broadcast_save_result", R"({"success":true,"message":null})"), "OK null");
  // Of the two settings only payload 2 is kept. The recording status was sent before them but
  // comes second in the greeting, and the save result is not repeated at all.
  client_ = state_.broadcaster->subscribe();
  EXPECT_EQ(received(), (std::vector<std::string>{R"({"type":"CONFIG_UPDATE","payload":2})",
                                                  R"({"type":"RECORDING_STATUS","payload":{"is_recording":false}})"}));
}

TEST_F(CommandsTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
  bool answered = false;
  // A plain flag, captured by reference and read without any wait, is enough only because the
  // responder runs on this thread before dispatch returns.
  ASSERT_TRUE(dispatcher_->dispatch("get_ws_status", CallArgs{"{}"}, [&](CommandReply) { answered = true; }));
  EXPECT_TRUE(answered);
}

// Each command of the table, given a value of the wrong JSON type for its first parameter (or,
// for a parameter that takes any value, none at all; for a file's bytes, any JSON), is refused
// with the argument error that the parameter's own reader gives, before its body runs.
TEST_F(CommandsTest, EveryCommandAnswersItsTypedErrorForAWrongArgument) {
  // The callback is instantiated once per row, so the parameter types are known at compile time
  // and a command added to the table is tested without a change here.
  for_each_command([&](const auto& row) {
    using Params = typename std::remove_cvref_t<decltype(row)>::params;
    const std::string name(row.name);
    // With no parameters there is nothing to refuse, so the call must succeed even with a key that
    // nobody reads.
    if constexpr (std::tuple_size_v<Params> == 0) {
      EXPECT_TRUE(call(name, R"({"unused":5})").reply.ok) << name << " takes no argument";
    } else if constexpr (std::is_same_v<Params, std::tuple<FileBytes>>) {
      // A command that takes a file's bytes refuses any JSON argument object.
      EXPECT_EQ(run(name, R"({"file":"bytes"})"),
                "ERR " + invalid_args(row.keys[0], name, "command " + name + " expected the bytes of a file but the IPC call sent JSON"));
    } else {
      using First = std::tuple_element_t<0, Params>;
      const std::string key(row.keys[0]);
      // Stays this way for a parameter that accepts any JSON value: no type is wrong for it, and
      // only a missing key can be refused.
      std::string args = "{}";
      std::string reason = "command " + name + " missing required key " + key;
      if constexpr (!std::is_same_v<First, json::Value>) {
        // Text parameters, optional or not, are given a boolean, and the others a string. The
        // value must be wrong for the type, because the line that takes the reason asks the reader
        // for its error. A first parameter that accepts a string under another type would need its
        // own choice here.
        const json::Value wrong = std::is_same_v<First, std::string> || std::is_same_v<First, std::optional<std::string>>
                                      ? json::Value(true)
                                      : json::Value("text");
        args = "{\"" + key + "\":" + json::to_json(wrong) + "}";
        // Taken from the reader itself, so the test checks that the command passes this reason on
        // under the right key and name, not how the reason is worded.
        reason = json::read<First>(wrong).error();
      }
      EXPECT_EQ(run(name, args), "ERR " + invalid_args(key, name, reason)) << args;
    }
  });
  // One look after all commands is enough: a single body that ran and sent something would leave a
  // message behind.
  EXPECT_TRUE(received().empty()) << "a refused call sends nothing";
  EXPECT_TRUE(log_entries().empty()) << "a refused call logs nothing";
}

TEST_F(CommandsTest, AResponderThatThrowsGetsTheErrorAndItsLaneGoesOn) {
  // One command of each place a call can run: the UI thread, the serial file lanes, the
  // picture lane, the file threads, the overlay lane and the plain pool.
  const std::pair<const char*, const char*> calls[] = {
      {"get_ws_status", "{}"}, {"has_autosave", "{}"}, {"load_config", "{}"},
      {"process_image", R"({"imageData":"!"})"}, {"get_fonts_path", "{}"},
      {"broadcast_recording_status", R"({"isRecording":true})"}, {"validate_playlist_json", R"({"json":"{}"})"},
  };
  // Each command is called three times: for its normal answer, with a responder that throws, and
  // once more to see that its lane still works.
  for (const auto& [name, args] : calls) {
    // Kept to compare with the last call, so the list can hold only commands that answer the same
    // when repeated.
    const std::string plain = run(name, args);
    // Promise and counter are shared with the responder, which may run on another thread and may
    // outlive this round if an assertion ends the test early.
    auto second = std::make_shared<std::promise<CommandReply>>();
    auto calls_made = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(dispatcher_->dispatch(name, CallArgs{args}, [second, calls_made](CommandReply reply) {
      // Only the first call throws. The dispatcher then calls the same responder again with an
      // error reply, and that second reply fulfils the promise.
      if (++*calls_made == 1) throw std::runtime_error("the page went away");
      second->set_value(std::move(reply));
    }));
    auto future = second->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    // The text of the exception is part of the answer, and the real result of the command is not
    // delivered a second time.
    EXPECT_EQ(future.get().body, "Command " + std::string(name) + " could not be answered: the page went away");
    // The lane still serves the next call.
    EXPECT_EQ(run(name, args), plain) << name;
  }
}

TEST_F(CommandsTest, ABodyThatThrowsIsAnsweredWithItsError) {
  // Made by hand and not part of the table. They are passed straight to run_command, so no lane or
  // pool takes part and the reply is there on return.
  const Command throwing{"throwing", RunsOn::worker, Lane::autosave,
                         [](const CallArgs&, const SharedState&) -> CommandReply {
                           throw std::runtime_error("out of something");
                         }};
  // An int is not a std::exception and has no text to pass on, so the answer falls back to a
  // sentence with the command's name.
  const Command throwing_other{"throwing_other", RunsOn::worker, Lane::autosave,
                               [](const CallArgs&, const SharedState&) -> CommandReply { throw 7; }};
  CommandReply reply = run_command(throwing, CallArgs{}, state_);
  EXPECT_EQ((std::pair{reply.ok, reply.body}), (std::pair{false, std::string("out of something")}));
  reply = run_command(throwing_other, CallArgs{}, state_);
  EXPECT_EQ((std::pair{reply.ok, reply.body}), (std::pair{false, std::string("Command throwing_other failed")}));
}

// Every command that writes a file, asked just before the close, is on disk after it, however
// busy the worker pool is (its threads are all held here, as by pictures being processed).
TEST_F(CommandsTest, FinishingSavesWaitsForEveryWriteAlreadyAsked) {
  const std::string playlist = R"({"id":"p","name":"Set","createdAt":"c","updatedAt":"u","tracks":[]})";
  const fs::path set = work() / "set.json", font = work() / "Club.ttf";
  write_file(font, "font bytes");
  // Drops the leading "OK " to get the configuration as JSON, then swaps the language. The 4
  // counts "fr" with its quotes. Finding "es" in the file later proves that this save wrote it and
  // not the load before.
  std::string config = run("load_config").substr(3);
  config.replace(config.find("\"fr\""), 4, "\"es\"");
  // A deletion can only be seen if there was something to delete, so those cases first create
  // their file in before. Each on_disk looks at the file itself and not at the answer.
  struct Case {
    const char* name;
    std::string args;
    std::function<void()> before;  // run first, with the pool free
    std::function<bool()> on_disk;
  } cases[] = {
      {"save_config", R"({"config":)" + config + "}", [] {},
       [&] { return read_all(config_dir() / "config.json").find("\"es\"") != std::string::npos; }},
      {"save_autosave", R"({"playlist":)" + playlist + "}", [] {},
       [&] { return fs::exists(config_dir() / "autosave.json"); }},
      {"delete_autosave", "{}", [&] { EXPECT_EQ(run("save_autosave", R"({"playlist":)" + playlist + "}"), "OK null"); },
       [&] { return !fs::exists(config_dir() / "autosave.json"); }},
      {"save_playlist", R"({"playlist":)" + playlist + R"(,"path":)" + json_text(set.string()) + "}", [] {},
       [&] { return read_all(set).find("\"Set\"") != std::string::npos; }},
      {"import_font", R"({"sourcePath":)" + json_text(font.string()) + "}", [] {},
       [&] { return fs::exists(fonts_dir() / "Club.ttf"); }},
      {"delete_font", R"({"filename":"Club.ttf"})",
       [&] { EXPECT_EQ(run("import_font", R"({"sourcePath":)" + json_text(font.string()) + "}").substr(0, 3), "OK "); },
       [&] { return !fs::exists(fonts_dir() / "Club.ttf"); }},
  };
  for (const auto& c : cases) {
    // Must come before the pool is blocked, because these preparations wait for an answer.
    c.before();
    auto release = std::make_shared<std::latch>(1);  // the pool's waiters may outlive this round
    // Four waiters take all four threads of the pool, so a write that needed a pool thread could
    // not finish until the latch opens.
    for (int i = 0; i < 4; ++i) boost::asio::post(pool_, [release] { release->wait(); });
    // The result is not awaited here: the call only has to be asked before the saves are finished,
    // as at a close.
    dispatcher_->dispatch(c.name, CallArgs{c.args}, [](CommandReply reply) { EXPECT_TRUE(reply.ok) << reply.body; });
    // Returns true only if the saves ended within the time. The pool is still blocked here and in
    // the next check, so neither can pass thanks to a freed thread.
    EXPECT_TRUE(dispatcher_->finish_saves(std::chrono::seconds(5))) << c.name;
    EXPECT_TRUE(c.on_disk()) << c.name << " was not on disk when the close ended";
    release->count_down();
    // With the pool free again, waits once more so that no save of this round runs into the
    // preparations of the next.
    ASSERT_TRUE(dispatcher_->finish_saves(std::chrono::seconds(20)));
  }
}

// At the process's thread limit a file call gets no thread: its answer says why, and nothing is
// written. The calls are made from a thread whose clone calls are refused, as the limit refuses
// them (the dispatcher's file threads are made on the calling thread, when none is idle).
TEST_F(CommandsTest, AFileCallThatGetsNoThreadAnswersWhy) {
  const std::string playlist = R"({"id":"p","name":"Set","createdAt":"c","updatedAt":"u","tracks":[]})";
  const fs::path set = work() / "set.json";
  // One call for each way a file call gets its thread: two serial lanes, the playlist saves and a
  // thread of its own. Each of them must report the failure by itself.
  const std::pair<const char*, std::string> calls[] = {
      {"save_config", R"({"config":)" + json::write(Config::make_default()) + "}"},  // its serial lane
      {"save_autosave", R"({"playlist":)" + playlist + "}"},                         // its serial lane
      {"save_playlist", R"({"playlist":)" + playlist + R"(,"path":)" + json_text(set.string()) + "}"},  // the saves
      {"list_fonts", "{}"},  // a file thread of its own
  };
  std::vector<std::string> answers;
  // The refusal stays with this helper thread, so the test's own thread can still start threads
  // for the second half.
  std::thread limited([&] {
    // Both calls are refused because the C library may start a thread with either of them. EAGAIN
    // is what the kernel gives at the limit, and its number 11 comes back in the answers.
    std::string refused = refuse_calls_in_this_thread({{SYS_clone3, EAGAIN}, {SYS_clone, EAGAIN}});
    // If the refusal cannot be set up, its reason becomes the only answer. The size check below
    // then fails and prints it.
    if (!refused.empty()) return answers.push_back(refused);
    for (const auto& [name, args] : calls) answers.push_back(run(name, args));
  });
  // The answers are read only after the join, so the vector needs no lock.
  limited.join();
  ASSERT_EQ(answers.size(), std::size(calls)) << answers.front();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], "ERR Command " + std::string(calls[i].first) +
                              " could not be started: Resource temporarily unavailable (os error 11)");
  }
  // The commands must fail before they touch the disk: an answer with an error beside a written
  // file would mislead the caller.
  EXPECT_FALSE(fs::exists(config_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(config_dir() / "autosave.json"));
  EXPECT_FALSE(fs::exists(set));
  // With threads to be had again, the same calls run.
  for (const auto& [name, args] : calls) EXPECT_EQ(run(name, args).substr(0, 3), "OK ") << name;
}

// Holds what is posted and runs it newest first: a worker pool at its most unfavourable.
class NewestFirstExecutor {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive any
  // dispatcher that uses it. Posting only stores the task, and nothing runs before run_all.
  Executor executor() {
    return [this](Task task) { tasks_.push_back(std::move(task)); };
  }
  // Runs every task, newest first, calling `after_each` after each one.
  void run_all(const std::function<void()>& after_each = [] {}) {
    // Asks again after each task, so a task that posts another is followed directly by the one it
    // posted.
    while (!tasks_.empty()) {
      // Moved out and removed before it runs, because a running task may post and so reallocate
      // the vector.
      Task task = std::move(tasks_.back());
      tasks_.pop_back();
      task();
      after_each();
    }
  }

 private:
  std::vector<Task> tasks_;
};

TEST_F(CommandsTest, BroadcastsReachTheClientsInTheOrderTheyWereAsked) {
  NewestFirstExecutor workers;
  // A second dispatcher over the same state: it has its own executor, but its broadcasts reach the
  // fixture's client.
  Dispatcher dispatcher(workers.executor(), state_);
  std::vector<std::string> expected;
  std::promise<void> last_answered;
  for (int i = 0; i < 60; ++i) {
    const std::string id = "t" + std::to_string(i);
    const Responder respond = [&, i](CommandReply) {
      // Only the last call may fulfil the promise, since a second set_value would throw. The index
      // is captured by value because the loop variable changes.
      if (i == 59) last_answered.set_value();
    };
    // True for 5, 15, 25, 35, 45 and 55, so six settings stand among 54 track updates and both
    // kinds must keep one common order. The last call, 59, is a track update.
    if (i % 10 == 5) {  // the overlay settings among them
      dispatcher.dispatch("broadcast_overlay_config", CallArgs{R"({"payload":)" + std::to_string(i) + "}"}, respond);
      expected.push_back(R"({"type":"CONFIG_UPDATE","payload":)" + std::to_string(i) + "}");
      continue;
    }
    dispatcher.dispatch("broadcast_playing_update",
                        CallArgs{R"({"tracks":[{"id":")" + id + R"(","title":"T","artist":"A","deckName":"D"}]})"},
                        respond);
    expected.push_back(R"({"type":"PLAYING_UPDATE","payload":{"tracks":[{"id":")" + id +
                       R"(","title":"T","artist":"A","deckName":"D"}]}})");
  }
  // Runs whatever the dispatcher posted in the reverse order. If the order of the broadcasts
  // depended on the pool, track t59 would arrive first.
  workers.run_all();
  // The broadcasts need not run on this thread, hence the wait. The last answer is enough, because
  // when the order holds the other 59 messages have been sent before it.
  ASSERT_EQ(last_answered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(received(), expected);
}

}  // namespace
}  // namespace tkm::testing_support
