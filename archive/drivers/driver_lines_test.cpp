// Every row of the shared table of driver lines: the call builds exactly its line, sends it
// to the row's library entry, and writes the response file the line names. The libraries'
// syntax tests parse the same lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "archive/drivers/arj32.h"
#include "archive/drivers/cab32.h"
#include "archive/drivers/lha32.h"
#include "archive/drivers/rar32.h"
#include "archive/drivers/tar32.h"
#include "archive/drivers/zip32.h"
#include "tests/driver_lines.h"
#include "tests/recording/recording.h"

namespace archive {
namespace {

using driver_lines::Driver;
using driver_lines::Op;
using driver_lines::Row;

std::unique_ptr<TArchiver> Make(Driver driver) {
  switch (driver) {
    case Driver::Lha: return std::make_unique<TLha32>();
    case Driver::Arj: return std::make_unique<TArj32>();
    case Driver::Zip: return std::make_unique<TZip32>();
    case Driver::Cab: return std::make_unique<TCab32>();
    case Driver::Tar: return std::make_unique<TTar32>();
    case Driver::Tgz: return std::make_unique<TTgz32>();
    case Driver::Bz2: return std::make_unique<TBZ232>();
    case Driver::Rar: return std::make_unique<TRar32>();
  }
  return nullptr;
}

// The library file loaded (so that its recording can be cleared before the call).
platform::HMODULE Loaded(std::string_view file) {
  const auto load = [file](auto& lib) -> platform::HMODULE {
    return file == lib.FileName() && lib.TryLoadLib() ? lib.Handle() : nullptr;
  };
  for (platform::HMODULE h : {load(Lha32Library()), load(Arj32Library()), load(Cab32Library()),
                              load(Tar32Library()), load(Rar32Library())})
    if (h) return h;
  return Zip32Library(std::string(file));
}

// Frees every library, whichever folder it came from.
void FreeAll() {
  recording::UseFolder("full");
  TZip32().FreeDLL();
  Lha32Library().FreeLib();
  Arj32Library().FreeLib();
  Cab32Library().FreeLib();
  Tar32Library().FreeLib();
  Rar32Library().FreeLib();
}

int Call(TArchiver& d, const Row& row, const TArchiverOptions& o, const std::string& archive,
         const std::string& folder, std::string& output) {
  const TStrings* files = row.files.empty() ? nullptr : &row.files;
  switch (row.op) {
    case Op::Unpack: return d.Unpack(0, archive, o, folder, files, row.useResFile, output);
    case Op::Pack: return d.Pack(0, archive, o, folder, files, row.useResFile, output);
    case Op::Update: return d.Update(0, archive, o, folder, files, row.useResFile, output);
    case Op::RemoveItem:
      return d.RemoveItem(0, archive, o, folder, files, row.useResFile, output);
    case Op::MakeSFX: return d.MakeSFX(0, archive, o, folder, output);
  }
  return -1;
}

class DriverLines : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    FreeAll();
  }
  std::string oldPath_;
};

TEST_F(DriverLines, EachCallBuildsItsLineExactly) {
  for (const Row& row : driver_lines::Rows()) {
    SCOPED_TRACE(row.what);
    // The row's folder: the self-extractor stubs (found on the search path), and the archive
    // and output folder a self-extractor is made from and into.
    recording::TempFolder temp;
    const auto withTemp = [&](const std::string& text) {
      return driver_lines::WithTemp(text, temp.Path());
    };
    setenv("PATH", (temp.Path() + ":" + oldPath_).c_str(), 1);
    recording::WriteFile(temp / "sfx16.dat", "DOS");
    recording::WriteFile(temp / "sfx32gui.dat", "WIN");
    const std::string archive = withTemp(row.archive), folder = withTemp(row.folder);
    if (archive != row.archive) recording::WriteFile(archive, "ARCHIVE");
    if (folder != row.folder) std::filesystem::create_directories(folder);

    FreeAll();
    recording::UseFolder(row.libraries);
    TArchiverOptions o;
    for (const auto& [name, value] : row.options)
      ASSERT_TRUE(o.ReadProperty(name, withTemp(value))) << name << " = " << value;
    std::unique_ptr<TArchiver> d = Make(row.driver);
    d->OwnerWindow = row.owner;
    const recording::Client rec(Loaded(row.library));
    rec.Clear();

    std::string output(8, 'x');
    try {
      Call(*d, row, o, archive, folder, output);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "raised: " << e.what();
      continue;
    }
    const std::string line = withTemp(row.line);
    EXPECT_EQ(d->CommandLine, line);
    ASSERT_EQ(rec.Count(), 1);
    EXPECT_STREQ(rec.Last().entry, row.entry);
    EXPECT_EQ(rec.Last().text, line);
    if (!row.list.empty()) {
      EXPECT_EQ(recording::ReadFile(o.ResFileName), row.list);
    }
  }
}

}  // namespace
}  // namespace archive
