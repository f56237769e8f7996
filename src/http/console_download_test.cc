// How a console download is labelled: its type from the extension, and a
// Content-Disposition that a browser cannot misread whatever the name holds;
// and that what it serves is the file its source named, whatever someone who
// may write into that folder swaps in while the request runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "common/testing/main_loop_thread.h"
#include "http/console_api.h"
#include "http/console_registry.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

TEST(ConsoleDownload, TypeFollowsTheExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (const Case& c : {Case{"A4200_De_Semnat.p7b.pdf", "application/pdf"}, Case{"Export.ZIP", "application/zip"},
                        Case{"Perioada_raportare.p7b", "application/pkcs7-mime"},
                        Case{"answer.txt", "text/plain; charset=utf-8"}, Case{"raport.html", "application/octet-stream"},
                        Case{"fara_extensie", "application/octet-stream"}}) {
    EXPECT_EQ(DownloadContentType(c.name), c.type) << c.name;
  }
}

TEST(ConsoleDownload, DispositionQuotesNothingItShouldNot) {
  EXPECT_EQ(DownloadDisposition("Export_XML_Luna_03_2024.zip", false),
            "attachment; filename=\"Export_XML_Luna_03_2024.zip\"; filename*=UTF-8''Export_XML_Luna_03_2024.zip");
  EXPECT_EQ(DownloadDisposition("A4200.pdf", true), "inline; filename=\"A4200.pdf\"; filename*=UTF-8''A4200.pdf");
  // A quote, a line break or a semicolon in a name cannot end the header's value early.
  EXPECT_EQ(DownloadDisposition("a\"b;\r\nc.txt", false),
            "attachment; filename=\"a_b___c.txt\"; filename*=UTF-8''a%22b%3B%0D%0Ac.txt");
  EXPECT_EQ(DownloadDisposition("Situație ă.zip", false),
            "attachment; filename=\"Situa__ie __.zip\"; filename*=UTF-8''Situa%C8%9Bie%20%C4%83.zip");
}

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecret = "[Brannic]\nSMTP_PASSWORD=Parola-Export-311\n";

// The console API with one file source that serves the files of the export
// folders made under Exporturi, as the final export window does; the home
// folder beside it holds the settings with the mail password.
class ConsoleDownloadRace : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Folder());
    fs::create_directories(dir_.path() / "home");
    dir_.Write("home/settings.ini", kSecret);
    dir_.Write("home/Export_XML_Luna_03_2024.zip", kSecret);
    dir_.Write("Exporturi/Export_XML_Luna_03_2024/Export_XML_Luna_03_2024.zip", "PK zip bytes");
    registry_.AddFileSource("export", [this](const std::string& folder, const std::string& name) {
      return std::optional<PathBeneath>(PathBeneath{dir_.path() / "Exporturi", {folder, name}});
    });
    main_.Start();
  }
  void TearDown() override { main_.Stop(); }

  fs::path Folder() const { return dir_.path() / "Exporturi" / "Export_XML_Luna_03_2024"; }

  HttpResponse Fetch(const std::string& name) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/api/v1/console/file";
    request.headers = {{"Host", "127.0.0.1:4040"}};
    request.query = {{"source", "export"}, {"folder", "Export_XML_Luna_03_2024"}, {"name", name}, {"token", kToken}};
    std::optional<HttpResponse> response = console_.Handle(request);
    EXPECT_TRUE(response.has_value());
    return response.value_or(HttpResponse{});
  }

  // Requests the zip while `swap` keeps exchanging `a` and `b`, for a bound
  // of requests: the answer is the zip or a refusal, never the secret.
  void RequestWhileSwapping(const fs::path& a, const fs::path& b) {
    // Stopped and joined however the loop below ends.
    std::jthread swapper([&](std::stop_token stop) {
      while (!stop.stop_requested()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    int served = 0, refused = 0;
    for (int request = 0; request < 20000; ++request) {
      const HttpResponse answer = Fetch("Export_XML_Luna_03_2024.zip");
      ASSERT_EQ(answer.body.find("Parola"), std::string::npos) << "request " << request;
      if (answer.status == 200) {
        ++served;
        ASSERT_EQ(answer.body, "PK zip bytes");
      } else {
        ++refused;
        ASSERT_EQ(answer.status, 404);
      }
    }
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
  }

  TempDir dir_;
  ConsoleRegistry registry_;
  testing::MainLoopThread main_;
  ConsoleApi console_{registry_, main_.loop(), kToken, "fedcba9876543210fedcba9876543210"};
};

TEST_F(ConsoleDownloadRace, AFileSwappedForALinkToTheSecretIsNeverServed) {
  const fs::path file = Folder() / "Export_XML_Luna_03_2024.zip", link = Folder() / ".swap";
  fs::create_symlink(dir_.path() / "home" / "settings.ini", link);
  console_.SetPort(4040);
  RequestWhileSwapping(file, link);
}

TEST_F(ConsoleDownloadRace, AnExportFolderSwappedForALinkToTheHomeFolderServesNothingOfIt) {
  const fs::path link = dir_.path() / "Exporturi" / ".swap";
  fs::create_symlink(dir_.path() / "home", link);
  console_.SetPort(4040);
  // Plainly replaced, it serves nothing at all.
  fs::rename(Folder(), dir_.path() / "Exporturi" / "kept");
  fs::create_symlink(dir_.path() / "home", Folder());
  for (const char* name : {"settings.ini", "Export_XML_Luna_03_2024.zip"}) {
    const HttpResponse answer = Fetch(name);
    EXPECT_EQ(answer.status, 404) << name;
    EXPECT_EQ(answer.body.find("Parola"), std::string::npos) << name;
  }
  fs::remove(Folder());
  fs::rename(dir_.path() / "Exporturi" / "kept", Folder());
  RequestWhileSwapping(Folder(), link);
}

}  // namespace
}  // namespace tarvo
