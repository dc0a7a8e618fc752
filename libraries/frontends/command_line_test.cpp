/*
 * Checks the tokenizer and the response-file reader with tables of cases, comparing each item's
 * text and quoted flag, then requiring a non-empty error for malformed input. A fixture gives each
 * test a folder named after the process, writes every response file to the same list.txt, and
 * removes the folder afterwards.
 */
#include "libraries/frontends/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace frontends {
namespace {

TEST(Tokenize, SplitsAtBlanksOutsideQuotes) {
  const struct {
    std::string line;
    std::vector<std::string> texts;
    std::vector<bool> quoted;
  } cases[] = {
      {R"(x -+ -n1 -x1  "/DATA/PACK.LZH" "/DATA/" )",
       {"x", "-+", "-n1", "-x1", "/DATA/PACK.LZH", "/DATA/"},
       {false, false, false, false, true, true}},
      {"a\t\"b c\"\r\nd", {"a", "b c", "d"}, {false, true, false}},
      {R"(-f"/w/a b.tar" "")", {"-f/w/a b.tar", ""}, {true, true}},
      {R"("-w/表示 dir/")", {"-w/表示 dir/"}, {true}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Tokens t = Tokenize(c.line);
    // Asserting first stops the case before the loop could index past the expected vectors.
    ASSERT_EQ(t.error, "");
    ASSERT_EQ(t.items.size(), c.texts.size());
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      EXPECT_EQ(t.items[i].text, c.texts[i]);
      EXPECT_EQ(t.items[i].quoted, c.quoted[i]);
    }
  }
  EXPECT_NE(Tokenize(R"(x "a)").error, "");
  // The last quote opens an item that the line never closes.
  EXPECT_NE(Tokenize(R"(x "a" "b" ")").error, "");
  // A name that held quotes of its own: never read as another name glued together.
  EXPECT_NE(Tokenize(R"(x "/d/a"b.lzh" "/d/")").error, "");
  // The closing quote of "a" has another quote glued after it, so this is refused rather than
  // joined into one item.
  EXPECT_NE(Tokenize(R"(x "a""b")").error, "");
}

class ResponseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in parallel processes out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("pukonpa_resp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& content) {
    std::string path = (dir_ / "list.txt").string();
    // Binary mode keeps CR LF as written, and the temporary stream is closed at the end of this
    // statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(ResponseFile, ReadsOneNamePerLine) {
  const struct {
    std::string content;
    std::vector<std::string> names;
  } cases[] = {
      {"\"A.TXT\"\r\n\"SUB/B.TXT\"\r\n", {"A.TXT", "SUB/B.TXT"}},  // as the builder writes
      {"\"A.TXT\"\n\"B C.TXT\"", {"A.TXT", "B C.TXT"}},           // LF, no final newline
      {"  plain name.txt  \r\n\r\n\n\"\"\n", {"plain name.txt", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so no earlier content remains.
    Tokens t = ReadResponseFile(Write(c.content));
    ASSERT_EQ(t.error, "");
    std::vector<std::string> names;
    for (const Token& tok : t.items) names.push_back(tok.text);
    EXPECT_EQ(names, c.names);
  }
  EXPECT_NE(ReadResponseFile(Write("\"A.TXT\r\n")).error, "");
  EXPECT_NE(ReadResponseFile(Write("\"A\"B\"\r\n")).error, "");
  EXPECT_NE(ReadResponseFile(Write("A\"B\r\n")).error, "");
  EXPECT_NE(ReadResponseFile((dir_ / "missing").string()).error, "");
}

// A folder, a FIFO and a device each must give an error, and none may throw.
TEST_F(ResponseFile, OnlyARegularFileIsRead) {
  // A folder once threw out of the parser; a FIFO blocked it for ever.
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never ends, so it would never stop reading if it were accepted.
  for (const std::string& path : {dir_.string(), fifo, std::string("/dev/zero")}) {
    Tokens t;
    EXPECT_NO_THROW(t = ReadResponseFile(path)) << path;
    EXPECT_NE(t.error, "") << path;
  }
}

}  // namespace
}  // namespace frontends
