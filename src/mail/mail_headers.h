// The header fields of an outgoing mail in the forms mail programs read:
// UTF-8 text as RFC 2047 encoded words, attachment names as RFC 2231
// parameters, the RFC 5322 date, and a message id that no other mail shares.
// Pure functions, safe from any thread (the message id's counter is atomic).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarvo {

// The text as it may stand in a header: printable ASCII stays as it is,
// anything else becomes base64 encoded words of at most 75 characters,
// never splitting a character, folded onto continuation lines. Line breaks
// in the text become blanks, so a header can never be ended early.
std::string EncodeHeaderText(std::string_view utf8);

// "attachment; filename=..." with the name quoted, or as filename*=UTF-8''...
// when it is not plain ASCII.
std::string AttachmentDisposition(std::string_view file_name);
// "application/octet-stream; name=..." for readers that look only there.
std::string AttachmentContentType(std::string_view file_name);

// "Tue, 05 Mar 2024 10:15:42 +0200" in local time.
std::string MailDate(std::time_t when);

// "<05032024101542.1f0c9a7e3b2d4c55.3@domain>": the time to the second
// (day, month, year, hours, minutes, seconds) in front, then a part drawn at
// random once per process and a counter, so two mails of the same second, or
// of two shops on the same domain, never share an id.
std::string MessageId(std::time_t when, std::string_view domain);

// The part after the last "@", or empty.
std::string AddressDomain(std::string_view address);

std::string Base64(std::string_view bytes);

}  // namespace tarvo
