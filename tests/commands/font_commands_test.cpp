// The five font commands through the real dispatcher, on a temporary data directory.
#include <sys/stat.h>

#include "command_test_support.hpp"
#include "support/file_size_limit.hpp"

namespace tkm::testing_support {
namespace {

std::string arg(std::string_view key, std::string_view value) {
  return "{" + json_text(std::string(key)) + ":" + json_text(value) + "}";
}

TEST_F(CommandsTest, FontsPathAndEmptyListCreateTheDirectory) {
  EXPECT_FALSE(fs::exists(fonts_dir()));
  EXPECT_EQ(run("list_fonts"), "OK []");
  EXPECT_TRUE(fs::is_directory(fonts_dir()));
  fs::remove(fonts_dir());
  EXPECT_EQ(run("get_fonts_path"), "OK " + json_text(fonts_dir().string()));
  EXPECT_TRUE(fs::is_directory(fonts_dir()));
}

TEST_F(CommandsTest, ImportListReadAndDeleteAFont) {
  fs::create_directories(work() / "Downloads");
  fs::path source = work() / "Downloads" / "my-cool_font.TTF";
  write_file(source, "abc");
  ::chmod(source.c_str(), 0640);
  EXPECT_EQ(run("import_font", arg("sourcePath", source.string())),
            R"(OK {"name":"My Cool Font","filename":"my-cool_font.TTF"})");
  EXPECT_EQ(read_all(fonts_dir() / "my-cool_font.TTF"), "abc");
  struct stat st {};
  ::stat((fonts_dir() / "my-cool_font.TTF").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the copy takes the source's permission bits";
  EXPECT_EQ(run("list_fonts"), R"(OK [{"name":"My Cool Font","filename":"my-cool_font.TTF"}])");
  EXPECT_EQ(run("get_font_base64", arg("filename", "my-cool_font.TTF")), R"(OK "data:font/ttf;base64,YWJj")");
  // A second import of the same name replaces the first.
  write_file(source, "abcd");
  EXPECT_EQ(run("import_font", arg("sourcePath", source.string())),
            R"(OK {"name":"My Cool Font","filename":"my-cool_font.TTF"})");
  EXPECT_EQ(run("get_font_base64", arg("filename", "my-cool_font.TTF")), R"(OK "data:font/ttf;base64,YWJjZA==")");
  EXPECT_EQ(run("list_fonts"), R"(OK [{"name":"My Cool Font","filename":"my-cool_font.TTF"}])");
  EXPECT_EQ(run("delete_font", arg("filename", "my-cool_font.TTF")), "OK null");
  EXPECT_EQ(run("list_fonts"), "OK []");
  EXPECT_EQ(run("delete_font", arg("filename", "my-cool_font.TTF")), "ERR Font file does not exist");
}

TEST_F(CommandsTest, ListFontsSortsByDisplayNameAndSkipsNonFonts) {
  fs::create_directories(fonts_dir() / "x.ttf");
  for (const char* name : {"zeta.ttf", "Alpha.otf", "beta.woff", "abc.ttf", "aBC.ttf", "readme.txt", "ttf",
                           ".Inter.ttf", "Inter.WOFF2"}) {
    write_file(fonts_dir() / name, "f");
  }
  fs::create_symlink(fonts_dir() / "zeta.ttf", fonts_dir() / "link.ttf");
  fs::create_symlink(fonts_dir() / "gone.ttf", fonts_dir() / "dangling.ttf");
  ASSERT_EQ(::mkfifo((fonts_dir() / "pipe.ttf").c_str(), 0600), 0);
  EXPECT_EQ(run("list_fonts"),
            R"(OK [{"name":".Inter","filename":".Inter.ttf"},{"name":"ABC","filename":"aBC.ttf"},)"
            R"({"name":"Abc","filename":"abc.ttf"},{"name":"Alpha","filename":"Alpha.otf"},)"
            R"({"name":"Beta","filename":"beta.woff"},{"name":"Inter","filename":"Inter.WOFF2"},)"
            R"({"name":"Link","filename":"link.ttf"},{"name":"Zeta","filename":"zeta.ttf"}])");
}

TEST_F(CommandsTest, FontNamesThatAreNotUtf8AreListedLossily) {
  fs::create_directories(fonts_dir());
  write_file(fonts_dir() / "caf\xE9.ttf", "f");
  EXPECT_EQ(run("list_fonts"), "OK [{\"name\":\"Caf\xEF\xBF\xBD\",\"filename\":\"caf\xEF\xBF\xBD.ttf\"}]");
  EXPECT_EQ(run("get_font_base64", arg("filename", "caf\xEF\xBF\xBD.ttf")), "ERR Font file does not exist");
}

TEST_F(CommandsTest, BadFontNamesAreRefusedAndTouchNothing) {
  fs::create_directories(fonts_dir());
  write_file(work() / "secret.ttf", "secret");
  write_file(fonts_dir() / ".hidden.ttf", "h");
  const std::string names[] = {"../secret.ttf", "../../work/secret.ttf", "a/b.ttf", "a\\b.ttf", ".hidden.ttf",
                               "a..b.ttf",      "",                      std::string("x.ttf\0/../../y", 14)};
  for (const auto& name : names) {
    EXPECT_EQ(run("delete_font", arg("filename", name)), "ERR Invalid font filename") << name;
    EXPECT_EQ(run("get_font_base64", arg("filename", name)), "ERR Invalid font filename") << name;
  }
  EXPECT_EQ(read_all(work() / "secret.ttf"), "secret");
  EXPECT_TRUE(fs::exists(fonts_dir() / ".hidden.ttf"));
}

TEST_F(CommandsTest, DeleteAndReadValidateBeforeCreatingTheDirectory) {
  EXPECT_EQ(run("delete_font", arg("filename", "../x.ttf")), "ERR Invalid font filename");
  EXPECT_FALSE(fs::exists(fonts_dir()));
  EXPECT_EQ(run("get_font_base64", arg("filename", "x.ttf")), "ERR Font file does not exist");
  EXPECT_TRUE(fs::is_directory(fonts_dir()));
}

TEST_F(CommandsTest, ImportFontErrorsInTheirOrder) {
  write_file(work() / ".hidden.ttf", "f");
  write_file(work() / "font.zip", "f");
  fs::create_directories(work() / "folder.ttf");
  struct Case {
    std::string source, answer;
  } cases[] = {
      {(work() / "missing.zip").string(), "ERR Source file does not exist"},
      {(work() / "missing.ttf").string(), "ERR Source file does not exist"},
      {(work() / "font.zip").string(), "ERR Invalid font file format. Supported: TTF, OTF, WOFF, WOFF2"},
      {(work() / ".hidden.ttf").string(), "ERR Invalid font filename"},
      {(work() / "folder.ttf").string(),
       "ERR Failed to copy font file: the source path is neither a regular file nor a symlink to a regular file"},
      {(work() / "font.zip").string() + std::string("\0.ttf", 5), "ERR Source file does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(run("import_font", arg("sourcePath", c.source)), c.answer) << c.source;
  EXPECT_TRUE(fs::is_directory(fonts_dir())) << "made even though every import was refused";
  EXPECT_TRUE(fs::is_empty(fonts_dir()));
}

TEST_F(CommandsTest, ImportFontFromAFifoDoesNotBlock) {
  ASSERT_EQ(::mkfifo((work() / "pipe.ttf").c_str(), 0600), 0);
  EXPECT_EQ(run("import_font", arg("sourcePath", (work() / "pipe.ttf").string())),
            "ERR Failed to copy font file: the source path is neither a regular file nor a symlink to a regular file");
  fs::create_directories(fonts_dir());
  ASSERT_EQ(::mkfifo((fonts_dir() / "fifo.ttf").c_str(), 0600), 0);
  EXPECT_EQ(run("get_font_base64", arg("filename", "fifo.ttf")),
            "ERR Failed to read font file: the path is not a regular file");
}

TEST_F(CommandsTest, ImportingAFontOntoItselfKeepsIt) {
  fs::create_directories(fonts_dir());
  write_file(fonts_dir() / "Inter.ttf", "inter bytes");
  EXPECT_EQ(run("import_font", arg("sourcePath", (fonts_dir() / "Inter.ttf").string())),
            R"(OK {"name":"Inter","filename":"Inter.ttf"})");
  EXPECT_EQ(read_all(fonts_dir() / "Inter.ttf"), "inter bytes");
}

TEST_F(CommandsTest, AFailedImportKeepsTheExistingFont) {
  fs::create_directories(fonts_dir());
  write_file(fonts_dir() / "Inter.ttf", "old font");
  write_file(work() / "Inter.ttf", std::string(64 * 1024, 'n'));
  // The copy fails half-way, as on a full disk: the file-size limit stops it after 4 KiB.
  std::string answer;
  {
    testing_support::FileSizeLimit small(4096);
    ASSERT_TRUE(small.applied());
    answer = run("import_font", arg("sourcePath", (work() / "Inter.ttf").string()));
  }
  EXPECT_EQ(answer, "ERR Failed to copy font file: File too large (os error 27)");
  EXPECT_EQ(read_all(fonts_dir() / "Inter.ttf"), "old font");
  EXPECT_EQ(std::distance(fs::directory_iterator(fonts_dir()), fs::directory_iterator()), 1)
      << "the partial copy is removed";
}

TEST_F(CommandsTest, DeleteFontRemovesFilesOnly) {
  fs::create_directories(fonts_dir() / "folder.ttf");
  EXPECT_EQ(run("delete_font", arg("filename", "folder.ttf")), "ERR Failed to delete font: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(fonts_dir() / "folder.ttf"));
  write_file(work() / "target.ttf", "kept");
  fs::create_symlink(work() / "target.ttf", fonts_dir() / "link.ttf");
  EXPECT_EQ(run("delete_font", arg("filename", "link.ttf")), "OK null");
  EXPECT_EQ(read_all(work() / "target.ttf"), "kept") << "only the link in the fonts directory goes";
}

TEST_F(CommandsTest, Base64ForOtherFilesAndEmptyFonts) {
  fs::create_directories(fonts_dir());
  write_file(fonts_dir() / "notes.txt", "hi");
  write_file(fonts_dir() / "empty.woff2", "");
  write_file(fonts_dir() / "bin.otf", std::string("\xFB\xFF\x00", 3));
  EXPECT_EQ(run("get_font_base64", arg("filename", "notes.txt")), R"(OK "data:application/octet-stream;base64,aGk=")");
  EXPECT_EQ(run("get_font_base64", arg("filename", "empty.woff2")), R"(OK "data:font/woff2;base64,")");
  EXPECT_EQ(run("get_font_base64", arg("filename", "bin.otf")), R"(OK "data:font/otf;base64,+/8A")");
}

TEST_F(CommandsTest, FontsDirectoryTakenByAFile) {
  fs::create_directories(fonts_dir().parent_path());
  write_file(fonts_dir(), "not a directory");
  write_file(work() / "Inter.ttf", "f");
  EXPECT_EQ(run("list_fonts"), "OK []");
  EXPECT_EQ(run("import_font", arg("sourcePath", (work() / "Inter.ttf").string())),
            "ERR Failed to copy font file: Not a directory (os error 20)");
  state_.paths.data_home.reset();
  Dispatcher lost([this](Task task) { boost::asio::post(pool_, std::move(task)); }, state_);
  std::promise<CommandReply> reply;
  ASSERT_TRUE(lost.dispatch("get_fonts_path", CallArgs{"{}"}, [&](CommandReply r) { reply.set_value(r); }));
  EXPECT_EQ(reply.get_future().get().body, "Failed to get app data dir: unknown path");
}

}  // namespace
}  // namespace tkm::testing_support
