// How a console download is labelled: its type from the extension, and a
// Content-Disposition that a browser cannot misread whatever the name holds.
#include <gtest/gtest.h>

#include "http/console_api.h"

namespace tarvo {
namespace {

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

}  // namespace
}  // namespace tarvo
