// The print service decides on the readiness probe's code, never on its
// words: a request of reports only passes a day over 24 hours old (with the
// warning) whatever the message says, and nothing else passes, whatever the
// message says. The message itself reaches the client unchanged.
#include "http/print_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "http/json_envelope.h"
#include "http/print_origins.h"
#include "http/printer_readiness.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class FixedReadiness : public PrinterReadiness {
 public:
  using PrinterReadiness::ThePrinterIsAvailableNoUI;
  Status ThePrinterIsAvailableNoUI() override { return answer; }
  Status answer;
};

const char* const kSale = "{\"syntax\":\"fprint\",\"commands\":[\"S,1,______,_,__;Paine;2.5;2;1;1;1;0;0;BUC\","
                          "\"T,1,______,_,__;0;5;;;;\"]}";
const char* const kXReport = "{\"syntax\":\"fprint\",\"commands\":[\"Z,1,______,_,__;0;\"]}";
const char* const kWarning = "\"warning\":{\"code\":\"QUEUED_REPORT_WHILE_Z_REQUIRED\"";

class PrintApiReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    scan_ = home_.path() / "Bonuri";
    for (const char* sub : {"BonOK", "BonERR", "BonANSWER", "BonWORK"}) fs::create_directories(scan_ / sub);
    Settings::Find("ScanFolder")->SetValue(scan_.string());
  }

  HttpResponse Post(const std::string& body) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/api/v1/print";
    request.body = body;
    return server_.Handle(request);
  }

  testing::SettingsHome home_;
  fs::path scan_;
  FixedReadiness readiness_;
  PrintOrigins origins_;
  MainLoop loop_;
  TTarvoHttpServer server_{readiness_, origins_, loop_, nullptr};
};

TEST_F(PrintApiReadinessTest, OnlyADueZLetsReportsThroughWhateverTheMessageSays) {
  struct Case {
    const char* what;
    Status readiness;
    const char* body;
    int http_status;
    bool warned;
  };
  const Case cases[] = {
      {"ready", Status(), kSale, 200, false},
      {"day over 24 hours, reports only", Status(StatusCode::kZReportDue, "Depasire 24h de la ultimul Z"), kXReport,
       200, true},
      {"day over 24 hours, a sale", Status(StatusCode::kZReportDue, "Depasire 24h de la ultimul Z"), kSale, 409,
       false},
      // Worded otherwise, the due Z still lets the report through.
      {"due Z told in other words", Status(StatusCode::kZReportDue, "Ziua fiscala a expirat"), kXReport, 200, true},
      // A folder whose name reads like a due Z is still only a folder.
      {"folder named like a due Z",
       Status(StatusCode::kNotReady, "Eroare creare folder: /srv/Raport Z 24h/BonOK | Permission denied"), kXReport,
       409, false},
      {"the device asks for its Z",
       Status(StatusCode::kDeviceCondition, "ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z", 0),
       kXReport, 409, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    readiness_.answer = c.readiness;
    HttpResponse response = Post(c.body);
    EXPECT_EQ(response.status, c.http_status) << response.body;
    EXPECT_EQ(Contains(response.body, kWarning), c.warned) << response.body;
    if (c.http_status == 409) {
      const std::string message = JsonEscape(c.readiness.message());
      EXPECT_TRUE(Contains(response.body, "\"code\":\"PRINTER_NOT_READY\",\"message\":\"" + message + "\""))
          << response.body;
    }
  }
}

TEST_F(PrintApiReadinessTest, ANotReadyWithoutAReasonSaysSo) {
  readiness_.answer = Status(StatusCode::kNotReady, "");
  HttpResponse response = Post(kXReport);
  EXPECT_EQ(response.status, 409);
  EXPECT_TRUE(Contains(response.body, "\"message\":\"Printer is not ready\"")) << response.body;
}

}  // namespace
}  // namespace tarvo
