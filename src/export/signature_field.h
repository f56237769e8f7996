// The empty digital-signature field the declaration's PDF gets so that the
// operator can sign it in a PDF reader: an AcroForm field of type /Sig named
// "Semnatura Digitala" whose widget lies on the first page.
//
// The rectangle is in PDF units (1/72 inch) measured from the lower-left
// corner of the page's media box: x 140, y 27, 60 wide and 20 high, a small
// box near the bottom of an A4 page, where the declaration leaves room.
//
// Thread contract: pure file work, any thread; two calls must not work on the
// same folder at once.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

struct SignatureFieldPlace {
  double x = 140, y = 27, width = 60, height = 20;
};

inline constexpr const char* kSignatureFieldName = "Semnatura Digitala";
inline constexpr const char* kToolPdfName = "Perioada_raportare.p7b.pdf";
inline constexpr const char* kSignablePdfName = "A4200_De_Semnat.p7b.pdf";

// Writes `output` as `input` with the field added; an AcroForm already in the
// input is kept and the field joins it. A stale output is deleted first, and
// the input is deleted once the output exists. The error texts:
// "Error SignField, no input file found", "Error Adding SignField:" + the PDF
// library's message, "Error SignField, no output file found".
bool AddSignatureField(const std::filesystem::path& input, const std::filesystem::path& output,
                       std::string& error, SignatureFieldPlace place = {});

}  // namespace tarvo
