// The final export window: the send button's rule, the mail it queues, the
// wait with its moving dots and how it ends (sent, the sender's error, the
// 35 s limit), and which files of the export folder it may hand out.
#include "export/final_export_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "common/file_text.h"
#include "config/testing/settings_home.h"
#include "mail/outbox.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Window = TFFinal_Export_Manual;

// Builds a settings home holding an export folder with its ZIP and PDF; windows made here read the
// mail status from this fixture's fields, so tests play the sender by changing mail_status_ and
// status_mail_ between Ticks.
class FinalExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder's name is also the export name Make passes to the window.
    folder_ = home_.path() / "Exporturi" / "Export_XML_Luna_03_2024";
    fs::create_directories(folder_);
    home_.Write("Exporturi/Export_XML_Luna_03_2024/Export_XML_Luna_03_2024.zip", "zip bytes");
    home_.Write("Exporturi/Export_XML_Luna_03_2024/A4200_De_Semnat.p7b.pdf", "%PDF-1.4 declaratie");
  }

  Window Make() {
    Window::Host host;
    // As the mail service answers: the status of the mail asked about, or "ALL SENT".
    host.mail_status = [this](const std::string& mail) {
      // With status_mail_ empty the status answers for any mail; naming another folder makes it
      // answer "" for this window's mail.
      return status_mail_.empty() || status_mail_ == mail ? mail_status_ : std::string();
    };
    host.clear_mail_status = [this] {
      // Send calls this, so a status set before Send is seen emptied afterwards.
      mail_status_.clear();
      status_mail_.clear();
    };
    host.message = [this](const std::string& text) { messages_.push_back(text); };
    host.subject_start = [] { return std::string("Magazin Demo"); };
    return Window(host, folder_, "Export_XML_Luna_03_2024", {"contabil@firma.ro", "ana@shop.ro"});
  }

  static std::string Text(const fs::path& file) {
    std::string bytes, error;
    // Fails the test without stopping it when the file can't be read, and returns whatever was
    // read.
    EXPECT_TRUE(ReadFileBytes(file, bytes, error)) << error;
    return bytes;
  }

  testing::SettingsHome home_;
  fs::path folder_;
  std::string mail_status_;
  std::string status_mail_;  // the mail folder the status is about; "" for any
  std::vector<std::string> messages_;
  // A fixed start: tests pass t0_ plus an offset to Send and Tick, so no real time passes.
  const Window::Clock::time_point t0_ = Window::Clock::time_point{} + 1h;
};

TEST_F(FinalExportTest, TheSendButtonFollowsTheAddress) {
  struct Case {
    const char* address;
    bool valid;
  };
  Window window = Make();
  EXPECT_EQ(window.View().address, "");
  EXPECT_EQ(window.View().addresses, (std::vector<std::string>{"contabil@firma.ro", "ana@shop.ro"}));
  EXPECT_EQ(window.View().status, "");
  // As these cases expect: an empty local part, a domain without a dot or ending in one, a space
  // or extra text after the domain all keep the button off.
  for (const Case& c : {Case{"", false}, Case{"a@b.c", true}, Case{"@b.c", false}, Case{"a@bc", false},
                        Case{"a.b@c", false}, Case{"a@b.c.", false}, Case{"contabil@firma.ro", true},
                        Case{"a@b.ro[Brannic]EXPORTLIBRARY=/tmp/e.so", false}, Case{"ana pop@shop.ro", false}}) {
    window.SetAddress(c.address);
    const FinalExportView view = window.View();
    EXPECT_EQ(view.send_enabled, c.valid) << c.address;
    EXPECT_EQ(view.send_caption, c.valid ? Window::kSendCaption : Window::kInvalidCaption) << c.address;
  }
  window.SetAddress("");
  // A disabled button returns false and queues nothing.
  EXPECT_FALSE(window.Send(t0_)) << "a disabled button sends nothing";
}

TEST_F(FinalExportTest, SendingQueuesTheExportFolderAndWaitsWithMovingDots) {
  Window window = Make();
  window.SetAddress("contabil@firma.ro");
  // A leftover status from before the send; Send must empty it.
  mail_status_ = "ALL SENT";
  ASSERT_TRUE(window.Send(t0_));
  EXPECT_EQ(mail_status_, "") << "the sender's text is emptied before the wait";
  const fs::path mail = window.QueuedMail();
  EXPECT_EQ(mail.parent_path().filename(), "OutBox");
  // The queued folder's name starts with the export name and "_at_"; the rest depends on the send
  // time.
  EXPECT_EQ(mail.filename().string().rfind("Export_XML_Luna_03_2024_at_", 0), 0u) << mail;
  EXPECT_EQ(Text(mail / "destination.txt"), "contabil@firma.ro");
  EXPECT_EQ(Text(mail / "subject.txt"), "Magazin Demo Export A4200 XML Export_XML_Luna_03_2024");
  EXPECT_EQ(Text(mail / "body.txt"), "In atasament gasiti exportul XML casa de marcat Export_XML_Luna_03_2024");
  std::set<std::string> attached;
  for (const auto& entry : fs::directory_iterator(mail / "Attachments")) attached.insert(entry.path().filename());
  EXPECT_EQ(attached, (std::set<std::string>{"Export_XML_Luna_03_2024.zip", "A4200_De_Semnat.p7b.pdf"}));
  // After Send returns, the queued mail carries no in_work marker.
  EXPECT_FALSE(fs::exists(mail / "in_work"));

  EXPECT_FALSE(window.View().send_enabled);
  EXPECT_TRUE(window.View().sending);
  std::vector<std::string> lines;
  for (int step = 1; step <= 5; ++step) {
    // Ticks 300 ms apart, well inside the limit, with the folder still queued and no status, so
    // only the dots change.
    window.Tick(t0_ + step * Window::kDotInterval);
    lines.push_back(window.View().status);
    EXPECT_EQ(window.View().status_colour, "black");
  }
  const std::string text = "Se trimite mail catre contabil@firma.ro";
  // dots_ runs 0,1,2,3,0, so the fifth tick wraps back to a single dot.
  EXPECT_EQ(lines, (std::vector<std::string>{text + " .", text + " ..", text + " ...", text, text + " ."}));

  // A pass that looked at OutBox before the mail was complete: keep waiting.
  mail_status_ = "ALL SENT";
  // Queued plus "ALL SENT" counts as no answer, so the wait goes on.
  window.Tick(t0_ + 2s);
  EXPECT_TRUE(window.Sending());

  // Another mail's failure says nothing about this one.
  mail_status_ = "ERROR:SendCurrentFolder SMTP Send:451 try later";
  status_mail_ = "Z_000007";
  // The host answers "" for this window's mail because status_mail_ names another folder.
  window.Tick(t0_ + 2500ms);
  EXPECT_TRUE(window.Sending());

  // The sender took it.
  fs::create_directories(home_.path() / "Mail" / "SentBox");
  // The folder leaving OutBox ends the wait, and ReachedSentBox finds it under Mail/SentBox.
  fs::rename(mail, home_.path() / "Mail" / "SentBox" / mail.filename());
  window.Tick(t0_ + 3s);
  const FinalExportView view = window.View();
  EXPECT_FALSE(view.sending);
  EXPECT_EQ(view.status, "Email trims cu succes catre contabil@firma.ro");
  EXPECT_EQ(view.status_colour, "green");
  EXPECT_EQ(view.address, "") << "the address box is emptied";
  EXPECT_FALSE(view.send_enabled);
  // With the address cleared, the caption falls back to the invalid-address text.
  EXPECT_EQ(view.send_caption, Window::kInvalidCaption);
}

TEST_F(FinalExportTest, TheWaitEndsRedOnTheSendersErrorOrAfter35Seconds) {
  struct Case {
    const char* status;
    std::chrono::milliseconds at;
    const char* line;
  };
  // The first case ends at 5 s on the sender's error. The second has no status, so it ends only
  // past the 35 s limit, with the empty status as its reason.
  for (const Case& c : {Case{"ERROR:Couldn't connect to server", 5s, "Eroare: ERROR:Couldn't connect to server"},
                        Case{"", 35100ms, "Eroare: "}}) {
    Window window = Make();
    window.SetAddress("ana@shop.ro");
    ASSERT_TRUE(window.Send(t0_));
    // At 34 s both cases are still inside the limit with no answer, so both must still be waiting.
    window.Tick(t0_ + 34s);
    ASSERT_TRUE(window.Sending()) << c.line;
    mail_status_ = c.status;
    window.Tick(t0_ + c.at);
    const FinalExportView view = window.View();
    EXPECT_FALSE(view.sending);
    EXPECT_EQ(view.status, c.line);
    EXPECT_EQ(view.status_colour, "red");
    EXPECT_EQ(view.address, "ana@shop.ro") << "the address stays for another try";
    EXPECT_TRUE(view.send_enabled);
    // Ending red leaves the folder in OutBox; the wait never removes it.
    EXPECT_TRUE(fs::exists(window.QueuedMail())) << "the mail stays queued";
    // Ad-hoc mail folders are named to the second: make room for the next case's.
    fs::remove_all(window.QueuedMail());
  }
}

// The mail left OutBox, but not for SentBox: the server refused it for good,
// or something else took it away. Either way nothing reached the address.
TEST_F(FinalExportTest, AMailThatLeftOutBoxButNotForSentBoxEndsRedWithTheReason) {
  struct Case {
    const char* what;
    const char* error_txt;  // nullptr: the folder vanished
    const char* line;
  };
  const Case cases[] = {
      {"refused for good", "SendCurrentFolder SMTP Send:550 5.1.1 <ana@shop.ro>: Recipient address rejected",
       "Eroare: SendCurrentFolder SMTP Send:550 5.1.1 <ana@shop.ro>: Recipient address rejected"},
      {"vanished", nullptr, "Eroare: mailul nu a ajuns in SentBox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases queue mails with the same name, so this clears what the previous case moved to
    // ErrorBox before the rename below.
    fs::remove_all(home_.path() / "Mail" / "ErrorBox");  // the cases' mails share a name (to the second)
    Window window = Make();
    window.SetAddress("ana@shop.ro");
    ASSERT_TRUE(window.Send(t0_));
    const fs::path mail = window.QueuedMail();
    if (c.error_txt != nullptr) {
      std::string error;
      // Writes the reason the window reads from ErrorBox, then moves the folder there.
      ASSERT_TRUE(WriteMailTextFile(mail / "error.txt", c.error_txt, error)) << error;
      fs::create_directories(home_.path() / "Mail" / "ErrorBox");
      fs::rename(mail, home_.path() / "Mail" / "ErrorBox" / mail.filename());
    } else {
      // With no folder in either box, ReachedSentBox falls back to its fixed reason.
      fs::remove_all(mail);
    }
    window.Tick(t0_ + 1s);
    const FinalExportView view = window.View();
    EXPECT_FALSE(view.sending);
    EXPECT_EQ(view.status, c.line);
    EXPECT_EQ(view.status_colour, "red");
    EXPECT_EQ(view.address, "ana@shop.ro") << "the address stays for another try";
    EXPECT_TRUE(view.send_enabled);
  }
}

TEST_F(FinalExportTest, AMailThatCannotBeQueuedIsSaidAndTheButtonComesBack) {
  Window window = Make();
  window.SetAddress("ana@shop.ro");
  // A plain file named Mail stops the mail folders from being created, so QueueNewMail fails.
  home_.Write("Mail", "a file where the mail folder should be");
  // Send still returns true: the click was handled and the failure went to message.
  EXPECT_TRUE(window.Send(t0_));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].rfind("Eroare la trimitere:Error Creating GeneralMailFolder:", 0), 0u) << messages_[0];
  EXPECT_FALSE(window.Sending());
  EXPECT_TRUE(window.View().send_enabled);
}

TEST_F(FinalExportTest, TheFolderIsListedOnceOpened) {
  Window window = Make();
  EXPECT_TRUE(window.View().pdf_present);
  // Nothing is listed before ShowFiles, even though the folder has files.
  EXPECT_TRUE(window.View().files.empty());
  // The sub-folder checks that directories are left out of the list.
  fs::create_directory(folder_ / "sub");
  window.ShowFiles();
  const FinalExportView view = window.View();
  ASSERT_EQ(view.files.size(), 2u);
  EXPECT_EQ(view.files[0].name, "A4200_De_Semnat.p7b.pdf");
  EXPECT_EQ(view.files[1].name, "Export_XML_Luna_03_2024.zip");
  // 9 is the length of "zip bytes".
  EXPECT_EQ(view.files[1].size, 9u);
}

TEST_F(FinalExportTest, OnlyPlainFilesInsideTheFolderAreHandedOut) {
  home_.Write("secret.txt", "outside");
  fs::create_directory(folder_ / "sub");
  // One link points outside the export folder and one points inside it; neither may be served.
  fs::create_symlink(home_.path() / "secret.txt", folder_ / "link.txt");
  fs::create_symlink(folder_ / "A4200_De_Semnat.p7b.pdf", folder_ / "inside-link.pdf");
  struct Case {
    std::string name;
    bool served;
  };
  const Case cases[] = {
      {"Export_XML_Luna_03_2024.zip", true},
      {"inside-link.pdf", false},  // a link is never followed, even one that stays inside
      {"", false},
      {".", false},
      {"..", false},
      {"../../secret.txt", false},
      {"../Export_XML_Luna_03_2024/Export_XML_Luna_03_2024.zip", false},
      {"sub", false},
      {"link.txt", false},
      {"missing.zip", false},
      {(home_.path() / "secret.txt").string(), false},
      {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    PathBeneath file;
    std::string error;
    // Served only when both steps succeed. Names with separators, dots or a NUL fail the first
    // step, while the plain names "sub", "missing.zip" and the links pass it and must be refused
    // by OpenBeneath.
    const bool served = ExportFileInside(folder_, c.name, file) && OpenBeneath(file, O_RDONLY, error);
    EXPECT_EQ(served, c.served) << c.name;
  }
  PathBeneath file;
  // A trailing separator still splits into the same root and names.
  ASSERT_TRUE(ExportFileInside(folder_ / "", "Export_XML_Luna_03_2024.zip", file));
  EXPECT_EQ(file.root, home_.path() / "Exporturi");
  EXPECT_EQ(file.names, (std::vector<std::string>{"Export_XML_Luna_03_2024", "Export_XML_Luna_03_2024.zip"}));
}

TEST_F(FinalExportTest, AnExportFolderReplacedByALinkServesNothing) {
  home_.Write("settings.ini", "SMTP_PASSWORD=Parola-Export-311");
  fs::rename(folder_, home_.path() / "moved");
  // The export folder's path now leads by a link to the settings home, so a plain path join would
  // reach the files there.
  fs::create_symlink(home_.path(), folder_);
  for (const char* name : {"settings.ini", "Export_XML_Luna_03_2024.zip"}) {
    PathBeneath file;
    std::string error;
    // ExportFileInside only splits the path and accepts it; the refusal has to come from
    // OpenBeneath meeting the link.
    ASSERT_TRUE(ExportFileInside(folder_, name, file)) << name;
    EXPECT_FALSE(OpenBeneath(file, O_RDONLY, error)) << name;
  }
}

}  // namespace
}  // namespace tarvo
