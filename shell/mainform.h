// The about window, which is also the batch controller: with arguments its creation runs the
// whole batch of extractions, and its timer plays the progress window's animation.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "archive/archiver_types.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/extctrls.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/stdctrls.h"
#include "shell/batchreport.h"
#include "shell/urllabel.h"

namespace shell {

class TMainForm : public platform::TForm {
 public:
  /// Builds the about window (393 x 325 client pixels, hidden), then runs FormCreate; an
  /// exception from it goes to the application's error display. `Params` are the program's
  /// arguments, absolute paths; PForm must exist when there are any.
  TMainForm(platform::TComponent* Owner, std::vector<std::string> Params);

  /// With arguments: extracts each existing ".lzh", ".zip" or ".cab" file (any case) into its
  /// own folder, in order, showing PForm from the first existing file on. Missing files,
  /// folders and other files are skipped and noted in Report; an archive that fails does not
  /// stop the batch. BatchDone is true afterwards. When no argument named an existing file,
  /// the report is told and the application terminates at once.
  void FormCreate(platform::TComponent* Sender);
  /// Extracts CurrentFile into its own folder and notes in Report what went wrong: the
  /// library's failure, its renamed and refused items, or the exception that stopped it.
  void ExtractArchive();
  /// Progress handler: states 0 (an item begins) and 1 (inside an item) process pending
  /// messages; the record's name goes to PForm's lblFilename. Never asks to abort.
  void ArchiveFileProgress(platform::TComponent* Sender, int State,
                           libapi::LPEXTRACTINGINFOEX lpEis, bool& Abort);
  /// One animation tick: advances the twelve-step cycle; at the cycle end with BatchDone,
  /// stops the timer, hides PForm, tells the report and closes PForm.
  void Timer1Timer(platform::TComponent* Sender);
  /// Tells the user what Report holds: every line on standard error, and on screen the
  /// failures and notes in one message box (titled with the application's title, stop icon,
  /// OK) that waits for the user. Nothing when there is nothing to tell.
  void ShowReport();
  /// The process's status after the batch: 1 when an archive failed, else 0.
  int ExitCode() const { return Report.AnyFailed() ? 1 : 0; }
  /// Closes the about window.
  void Button2Click(platform::TComponent* Sender);

  /// The argument being processed, after ExpandLongPathName.
  std::string CurrentFile;
  /// Tick of the animation cycle, 0..11.
  int AnimationStep = 0;
  /// True once the batch loop is over, however it ended.
  bool BatchDone = false;
  /// What went wrong in the batch, in argument order.
  TBatchReport Report;
  /// PForm's Image1..Image9 (batch mode only).
  std::array<platform::TImage*, 9> Frames{};

  // The about window's controls, in creation order; Timer1 drives PForm's animation.

  platform::TPageControl* PageControl1;
  platform::TTabSheet* TabSheet4;
  platform::TGroupBox* GroupBox4;
  platform::TBevel* Bevel1;
  platform::TImage* Image1;
  platform::TLabel* Label1;
  platform::TLabel* Label2;
  platform::TLabel* Label3;
  TURLLabel* ProgrammerURL;
  TURLLabel* ProgrammerMail;
  platform::TLabel* Label6;
  TURLLabel* URLLabel1;
  platform::TLabel* Label7;
  platform::TLabel* Label8;
  TURLLabel* URLLabel2;
  platform::TBevel* Bevel2;
  platform::TButton* Button2;
  platform::TTimer* Timer1;

 private:
  std::vector<std::string> Params_;
};

/// The one about window and batch controller.
extern TMainForm* MainForm;

/// `path` resolved component by component to the entries it names, each looked up literally
/// ("?" and "*" are ordinary characters); a path that names no entry comes back unchanged,
/// but without a final "/". The recursion ends at the root "/", which stays as written.
std::string ExpandLongPathName(const std::string& path);

}  // namespace shell
