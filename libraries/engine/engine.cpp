#include "engine.h"

#include <locale.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "cores.h"
#include "destination.h"
#include "format.h"
#include "pack.h"
#include "probe.h"
#include "parallel_source.h"
#include "progress_pacer.h"
#include "read_ahead_source.h"
#include "source.h"
#include "utf8_locale.h"

namespace engine {

namespace {

constexpr std::size_t kMaxReportLines = 1000;
constexpr unsigned kMaxBadHeaders = 100;  // then the archive counts as broken throughout

bool DiskFull(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Whether an item brings data to write or test (a hard link may carry its file's data).
bool HasData(const Entry& entry) {
  return entry.kind == EntryKind::File ||
         (entry.kind == EntryKind::Hardlink && entry.sizeKnown && entry.item.size > 0);
}

// Short: the data ended before the size its header declares.
enum class DataResult { Ok, ItemError, Fatal, WriteError, Aborted, Short };

// One run of a request: reads the items in order and lists, tests or extracts each,
// reporting progress and keeping the result.
class Job {
 public:
  /// With `each`, a List hands its items to it instead of keeping them.
  Job(const Request& request, const ProgressFn& progress,
      const std::function<void(const Item&)>* each = nullptr)
      : req_(request), progress_(progress), selector_(request.select), each_(each) {}
  Result Run();

 private:
  bool Notify(Stage stage, const Item& item, std::uint64_t written, const std::string& dest);
  void Line(const std::string& line);
  void Problem(int code, const std::string& line);
  void Stop(int code, const std::string& line);
  bool OpenSource(const Located& found);
  void ReadAhead();
  int BrokenOrForeign(const Located& found) const;
  void Warned(const std::string& name);

  DataResult ReadData(const Entry& entry, OutputFile* out, const std::string& dest);
  DataResult TakeFile(const Entry& entry, const std::string& dest,
                      std::unique_ptr<OutputFile>& file, int& writeErr);
  DataResult DataEnded(ReadStatus rs, DataResult stopped, const Entry& entry);
  void DataFailure(DataResult r, const Entry& entry, int writeErr);
  void Extract(const Entry& entry);
  std::optional<Outcome> WriteFile(const Entry& entry, const Target& target,
                                   const std::string& path);
  void Report(const Entry& entry, const Target& target, const Outcome& outcome,
              const std::string& path);
  void TestItem(const Entry& entry);

  const Request& req_;
  const ProgressFn& progress_;
  const Selector selector_;  // read by the read-ahead thread too: immutable
  const std::function<void(const Item&)>* each_;
  std::size_t listed_ = 0;
  Result result_;
  int firstError_ = 0;
  int stopCode_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t lastWritten_ = 0;  // bytes of the last item's data
  std::uint64_t lastEnd_ = 0;      // where the last item's data ended (past its last block)
  std::size_t lines_ = 0;          // detail lines reported so far
  ProgressPacer pacer_;
  // Made at the first item to extract; it outlives the source, whose threads may still use
  // its folder (files decoded ahead) or its files made ahead.
  std::unique_ptr<Destination> dest_;
  std::unique_ptr<ItemSource> source_;
  ParallelSource* parallel_ = nullptr;     // source_ when members are decoded in parallel
  ReadAheadSource* readAhead_ = nullptr;   // source_ when it is read on a thread of its own
};

bool Job::Notify(Stage stage, const Item& item, std::uint64_t written, const std::string& dest) {
  if (!progress_) return true;
  if (progress_(stage, item, written, dest) || stage == Stage::Finished) return true;
  Stop(kErrAborted, "stopped by the owner window");
  return false;
}

void Job::Line(const std::string& line) {
  // The report stays small however many items there are; the counts say the rest.
  if (++lines_ > kMaxReportLines) return;
  result_.text += line;
  result_.text += '\n';
}

void Job::Problem(int code, const std::string& line) {
  // A refused item must not hide a later damaged one: callers tell refusals from failures.
  if (firstError_ == 0 || (firstError_ == kErrUnsafe && code != kErrUnsafe)) firstError_ = code;
  Line(line);
}

void Job::Stop(int code, const std::string& line) {
  if (stopCode_ == 0) stopCode_ = code;
  lines_ = 0;  // why the work stopped is always told
  Line(line);
}

DataResult Job::ReadData(const Entry& entry, OutputFile* out, const std::string& dest) {
  std::uint64_t written = 0;
  std::uint64_t end = 0;
  pacer_.Start();
  DataResult stopped = DataResult::Ok;
  const ReadStatus rs = source_->ReadData(
      [&](const void* data, std::size_t size, std::uint64_t offset) {
        if (out != nullptr && !out->Write(data, size, offset)) {
          stopped = DataResult::WriteError;
          return false;
        }
        written += size;
        end = std::max(end, offset + size);
        total_ += size;
        if (pacer_.Due(written) && !Notify(Stage::Progress, entry.item, written, dest)) {
          stopped = DataResult::Aborted;
          return false;
        }
        return true;
      });
  lastWritten_ = written;
  lastEnd_ = end;
  return DataEnded(rs, stopped, entry);
}

// The data of a member decoded ahead, waited for with the progress a serial read reports.
DataResult Job::TakeFile(const Entry& entry, const std::string& dest,
                         std::unique_ptr<OutputFile>& file, int& writeErr) {
  bool aborted = false;
  std::uint64_t written = 0;
  writeErr = 0;
  const ReadStatus rs = parallel_->TakeFile(
      [&](std::uint64_t at) {
        aborted = !Notify(Stage::Progress, entry.item, at, dest);
        return !aborted;
      },
      file, written, writeErr);
  lastWritten_ = lastEnd_ = written;
  total_ += written;
  if (rs == ReadStatus::Stopped && !aborted) return DataResult::WriteError;
  return DataEnded(rs, DataResult::Aborted, entry);
}

DataResult Job::DataEnded(ReadStatus rs, DataResult stopped, const Entry& entry) {
  switch (rs) {
    case ReadStatus::End:
    case ReadStatus::Ok:
    case ReadStatus::Skipped:
      break;
    case ReadStatus::ItemError:
      return DataResult::ItemError;
    case ReadStatus::Fatal:
      return DataResult::Fatal;
    case ReadStatus::Stopped:
      return stopped;
  }
  // A header may declare any size: the data decides. A sparse member may end in a hole.
  if (entry.sizeKnown && lastEnd_ < entry.item.size && !entry.sparse) return DataResult::Short;
  Warned(entry.item.name);
  return DataResult::Ok;
}

void Job::Warned(const std::string& name) {
  if (!source_->Warning().empty()) Line("warning: " + name + " (" + source_->Warning() + ")");
}

void Job::DataFailure(DataResult r, const Entry& entry, int writeErr) {
  ++result_.failed;
  const std::string& name = entry.item.name;
  switch (r) {
    case DataResult::ItemError:
      Problem(source_->LastErrorCode(),
              (source_->LastErrorCode() == kErrNotSupported ? "not extracted: " : "broken: ") +
                  name + " (" + source_->Error() + ")");
      break;
    case DataResult::Short:
      Problem(kErrTruncated, "data ends early: " + name + " (" + std::to_string(lastEnd_) +
                                 " of " + std::to_string(entry.item.size) + " bytes)");
      break;
    case DataResult::Fatal:
      Stop(source_->LastErrorCode(), "broken archive at " + name + " (" + source_->Error() + ")");
      break;
    case DataResult::WriteError:
      if (DiskFull(writeErr)) {
        Stop(kErrWrite, "disk full while writing " + name);
      } else {
        Problem(kErrWrite, "cannot write " + name + ": " + std::strerror(writeErr));
      }
      break;
    case DataResult::Aborted:
    case DataResult::Ok:
      break;
  }
}

// Nothing when the data failed (already reported); else what became of the file.
std::optional<Outcome> Job::WriteFile(const Entry& entry, const Target& target,
                                      const std::string& path) {
  // A member decoded ahead into a file of its own is moved into its folder, else written here.
  const bool inFile = parallel_ != nullptr && parallel_->DataInFile();
  const Outcome begun = dest_->BeginFile(target, !inFile, dest_->FileMode(entry));
  if (begun.kind != Outcome::Placed) return begun;
  DataResult r = DataResult::Ok;
  int err = 0;
  if (inFile) {
    std::unique_ptr<OutputFile> file;
    r = TakeFile(entry, path, file, err);
    if (r == DataResult::Ok && !dest_->AdoptFile(std::move(file), target, err)) {
      r = DataResult::WriteError;
    }
  } else {
    r = ReadData(entry, &dest_->File(), path);
    err = dest_->File().Errno();
    if (r != DataResult::Ok) dest_->AbandonFile();
  }
  if (r != DataResult::Ok) {
    DataFailure(r, entry, err);
    return std::nullopt;
  }
  return dest_->CommitFile(entry, target);
}

void Job::Report(const Entry& entry, const Target& target, const Outcome& outcome,
                 const std::string& path) {
  const std::string placed = dest_->PathOf(Target{target.folder, outcome.name});
  const bool counts = entry.kind != EntryKind::Directory;
  switch (outcome.kind) {
    case Outcome::Refused:
      ++result_.failed;
      Problem(kErrUnsafe, "refused: " + entry.item.name + " (" + outcome.why + ")");
      return;
    case Outcome::Failed:
      ++result_.failed;
      if (DiskFull(outcome.err)) {
        Stop(kErrWrite, "disk full at " + entry.item.name);
      } else {
        Problem(kErrWrite, "cannot write " + entry.item.name + ": " + std::strerror(outcome.err));
      }
      return;
    case Outcome::Identical:
      ++result_.skipped;
      Line("skipped (identical one exists): " + placed);
      break;
    case Outcome::Renamed:
      ++result_.renamed;
      ++result_.extracted;
      Line("renamed: " + path + " -> " + placed);
      break;
    case Outcome::Placed:
      if (counts) ++result_.extracted;
      break;
  }
  Notify(Stage::End, entry.item, lastWritten_, placed);
}

void Job::Extract(const Entry& entry) {
  if (!dest_) {
    dest_ = std::make_unique<Destination>(req_.destDir, req_.useFolders, req_.overwrite);
    std::string error;
    if (!dest_->Open(error)) {
      Stop(kErrWrite, error);
      return;
    }
    dest_->SetHardlinks(source_->HardlinksPossible());
    if (readAhead_ != nullptr) {
      // The reading thread makes them when it can: a third thread would take the cores
      // from the two at work.
      ReadAheadSource* reader = readAhead_;
      TempFilePool* pool = dest_->MakeFilesAhead([reader] { reader->Nudge(); });
      reader->ShareThread([pool] { pool->Fill(); });
    } else if (AvailableCores() >= 2) {
      dest_->MakeFilesAhead();
    }
    if (parallel_ != nullptr) parallel_->SetSpillFolder(dest_->Root());
  }
  if (entry.kind == EntryKind::Directory && !req_.useFolders) return;
  if (entry.kind == EntryKind::Special) {
    ++result_.failed;
    Problem(kErrUnsafe, "refused: " + entry.item.name + " (a device, FIFO or socket)");
    return;
  }
  Target target;
  std::string why;
  if (!dest_->TargetOf(entry.item.name, target, why)) {
    if (entry.kind == EntryKind::Directory && why == "the name is empty") return;  // "./"
    ++result_.failed;
    Problem(kErrUnsafe, "refused: " + entry.item.name + " (" + why + ")");
    return;
  }
  const std::string path = dest_->PathOf(target);
  lastWritten_ = 0;
  if (!Notify(Stage::Begin, entry.item, 0, path)) return;
  std::optional<Outcome> outcome;
  if (HasData(entry)) {
    outcome = WriteFile(entry, target, path);
  } else if (entry.kind == EntryKind::Directory) {
    outcome = dest_->Folder(entry, target);
  } else if (entry.kind == EntryKind::Symlink) {
    outcome = dest_->Symlink(entry, target);
  } else {
    outcome = dest_->Hardlink(entry, target);
  }
  if (outcome) Report(entry, target, *outcome, path);
}

void Job::TestItem(const Entry& entry) {
  lastWritten_ = 0;
  if (!Notify(Stage::Begin, entry.item, 0, entry.item.name)) return;
  if (HasData(entry)) {
    std::unique_ptr<OutputFile> none;
    int err = 0;
    const DataResult r = parallel_ != nullptr && parallel_->DataInFile()
                             ? TakeFile(entry, entry.item.name, none, err)
                             : ReadData(entry, nullptr, entry.item.name);
    if (r != DataResult::Ok) {
      DataFailure(r, entry, 0);
      return;
    }
  }
  ++result_.extracted;
  Notify(Stage::End, entry.item, lastWritten_, entry.item.name);
}

bool Job::OpenSource(const Located& found) {
  const Format format = req_.format == Format::Unknown ? found.format : req_.format;
  const FormatUnit* unit = FindFormat(format);
  if (unit == nullptr) return false;
  source_ = unit->newReader();
  return source_->Open(req_.archive, found.format == format ? found.offset : 0);
}

void Job::ReadAhead() {
  // With a second core the archive is read and decoded there while this thread writes the
  // files; the answers reach the job as the source gave them, so nothing else changes.
  // Where members can be decoded apart, every core decodes them. A source that decodes on
  // threads of its own is read here directly: a thread reading it ahead would only copy what
  // they decoded, and hold memory they decode into.
  const unsigned cores = AvailableCores();
  if (req_.command == Command::List || cores < 2 || source_->DecodesAhead()) return;
  const Selector& selector = selector_;
  auto wants = [&selector](const Entry& entry, std::uint32_t) {
    return HasData(entry) && selector.Selects(entry.item.name);
  };
  if (source_->DataDetaches()) {
    auto parallel = std::make_unique<ParallelSource>(std::move(source_), wants, cores,
                                                     req_.command == Command::Extract);
    parallel_ = parallel.get();
    source_ = std::move(parallel);
    return;
  }
  auto reader = std::make_unique<ReadAheadSource>(std::move(source_), wants);
  readAhead_ = reader.get();
  source_ = std::move(reader);
}

int Job::BrokenOrForeign(const Located& found) const {
  // A file of a family this request reads, which still fails, is broken rather than foreign.
  const Format probed = found.format;
  const bool tarLike = probed == Format::Tar || probed == Format::Compressed;
  const bool ours = req_.format == Format::Unknown || req_.format == probed ||
                    (tarLike && (req_.format == Format::Tar || req_.format == Format::Compressed));
  if (probed == Format::Unknown || !ours || !source_) return kErrOpen;
  return source_->LastErrorCode();
}

Result Job::Run() {
  const Utf8Locale locale;
  // Only the probed family's readers: no other reader gets to claim a self-extractor's stub.
  const Located found = Locate(req_.archive);
  if (!OpenSource(found)) {
    result_.code = BrokenOrForeign(found);
    result_.text = "cannot open " + req_.archive + ": " +
                   (source_ ? source_->Error() : "not an archive of a family we read") + "\n";
    return result_;
  }
  ReadAhead();
  Item archiveItem;
  archiveItem.name = req_.archive;
  Notify(Stage::Open, archiveItem, 0, req_.destDir);

  std::uint32_t index = 0;
  bool any = false;
  unsigned badHeaders = 0;
  while (stopCode_ == 0) {
    Entry entry;
    const ReadStatus rs = source_->Next(entry);
    if (rs == ReadStatus::End) break;
    if (rs == ReadStatus::Skipped) {
      // Whatever the damaged header described is lost; the members after it are not.
      ++result_.failed;
      Problem(source_->LastErrorCode(), "damaged header skipped: " + source_->Error());
      continue;
    }
    if (rs == ReadStatus::ItemError && ++badHeaders < kMaxBadHeaders) {
      ++result_.failed;
      Problem(source_->LastErrorCode(), "broken header skipped: " + source_->Error());
      ++index;
      continue;
    }
    if (rs != ReadStatus::Ok) {
      if (!any && result_.failed == 0) {
        // A file we recognise but cannot read to its first item is broken, not foreign.
        result_.code = BrokenOrForeign(found);
        result_.text = "cannot read " + req_.archive + ": " + source_->Error() + "\n";
        return result_;
      }
      Stop(source_->LastErrorCode(), "broken archive: " + source_->Error());
      break;
    }
    any = true;
    entry.item.index = index++;
    if (!selector_.Selects(entry.item.name)) continue;
    Warned(entry.item.name);
    switch (req_.command) {
      case Command::List:
        if (each_) {
          (*each_)(entry.item);
        } else {
          result_.items.push_back(entry.item);
        }
        ++listed_;
        break;
      case Command::Test:
        TestItem(entry);
        break;
      case Command::Extract:
        Extract(entry);
        break;
      default:  // the writing commands run elsewhere (RunWrite)
        break;
    }
  }
  if (dest_) dest_->Close();
  Notify(Stage::Finished, archiveItem, total_, req_.destDir);

  if (stopCode_ != 0) {
    result_.code = stopCode_;
  } else if (firstError_ != 0) {
    result_.code = firstError_;
  } else if (result_.renamed > 0) {
    result_.code = kWarnRenamed;
  } else if (result_.skipped > 0) {
    result_.code = kWarnSkipped;
  }
  const char* verb = req_.command == Command::Test ? " tested" : " extracted";
  if (req_.command == Command::List) {
    result_.text += std::to_string(listed_) + " items\n";
  } else {
    result_.text += std::to_string(result_.extracted) + verb + ", " +
                    std::to_string(result_.renamed) + " renamed, " +
                    std::to_string(result_.skipped) + " skipped, " +
                    std::to_string(result_.failed) + " failed\n";
  }
  return result_;
}

// One reading request run whole, its failures answered as results.
Result RunJob(const Request& request, const ProgressFn& progress,
              const std::function<void(const Item&)>* each) {
  try {
    Job job(request, progress, each);
    return job.Run();
  } catch (const std::exception& e) {
    Result r;
    r.code = kErrInternal;
    r.text = std::string("internal error: ") + e.what() + "\n";
    return r;
  } catch (...) {
    Result r;
    r.code = kErrInternal;
    r.text = "internal error\n";
    return r;
  }
}

}  // namespace

Result Run(const Request& request, const ProgressFn& progress) {
  switch (request.command) {
    case Command::Pack:
    case Command::Delete:
    case Command::MakeSfx:
    case Command::AdjustSfx:
      return RunWrite(request, progress);
    default:
      break;
  }
  return RunJob(request, progress, nullptr);
}

Result ListEach(const Request& request, const std::function<void(const Item&)>& each) {
  Request list = request;
  list.command = Command::List;
  return RunJob(list, {}, &each);
}

}  // namespace engine
