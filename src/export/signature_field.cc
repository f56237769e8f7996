#include "export/signature_field.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <stdexcept>

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// The corner the rectangle is measured from: a media box need not start at 0 0.
void MediaBoxOrigin(QPDFObjectHandle page, double& x, double& y) {
  x = y = 0;
  QPDFObjectHandle box = page.getKey("/MediaBox");
  if (!box.isArray() || box.getArrayNItems() < 4) return;
  double left = 0, bottom = 0;
  if (box.getArrayItem(0).getValueAsNumber(left) && box.getArrayItem(1).getValueAsNumber(bottom)) {
    x = left;
    y = bottom;
  }
}

// An empty appearance: readers that draw widgets from their appearance alone
// then show a blank box rather than nothing they can click.
QPDFObjectHandle EmptyAppearance(QPDF& pdf, const SignatureFieldPlace& place) {
  QPDFObjectHandle stream = pdf.newStream("");
  QPDFObjectHandle dict = stream.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, place.width, place.height)));
  QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
  appearance.replaceKey("/N", stream);
  return appearance;
}

// One dictionary is both the field and its widget, as signing tools expect.
QPDFObjectHandle MakeField(QPDF& pdf, QPDFObjectHandle page, const SignatureFieldPlace& place) {
  double x0 = 0, y0 = 0;
  MediaBoxOrigin(page, x0, y0);
  const QPDFObjectHandle::Rectangle rect(x0 + place.x, y0 + place.y, x0 + place.x + place.width,
                                         y0 + place.y + place.height);
  QPDFObjectHandle field = QPDFObjectHandle::newDictionary();
  field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(kSignatureFieldName));
  field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
  field.replaceKey("/F", QPDFObjectHandle::newInteger(4));  // printable
  field.replaceKey("/Rect", QPDFObjectHandle::newArray(rect));
  field.replaceKey("/P", page);
  field.replaceKey("/AP", EmptyAppearance(pdf, place));
  return pdf.makeIndirectObject(field);
}

// The array under `key`, made when the dictionary has none.
QPDFObjectHandle ArrayUnder(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle array = dict.getKey(key);
  if (array.isArray()) return array;
  array = QPDFObjectHandle::newArray();
  dict.replaceKey(key, array);
  return array;
}

QPDFObjectHandle AcroForm(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (form.isDictionary()) return form;
  form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  root.replaceKey("/AcroForm", form);
  return form;
}

void AddField(const fs::path& input, const fs::path& output, const SignatureFieldPlace& place) {
  QPDF pdf;
  pdf.processFile(input.c_str());
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
  if (pages.empty()) throw std::runtime_error("the PDF has no page");
  QPDFObjectHandle page = pages.front().getObjectHandle();
  QPDFObjectHandle field = MakeField(pdf, page, place);
  ArrayUnder(page, "/Annots").appendItem(field);
  QPDFObjectHandle form = AcroForm(pdf);
  ArrayUnder(form, "/Fields").appendItem(field);
  // SignaturesExist: readers look for signature fields only when it is set.
  long long flags = 0;
  if (form.getKey("/SigFlags").isInteger()) flags = form.getKey("/SigFlags").getIntValue();
  form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(flags | 1));
  QPDFWriter writer(pdf, output.c_str());
  writer.write();
}

}  // namespace

bool AddSignatureField(const fs::path& input, const fs::path& output, std::string& error,
                       SignatureFieldPlace place) {
  std::error_code ec;
  fs::remove(output, ec);
  if (!fs::is_regular_file(input, ec)) {
    error = "Error SignField, no input file found";
    return false;
  }
  try {
    AddField(input, output, place);
  } catch (const std::exception& e) {
    fs::remove(output, ec);  // a half-written file must not pass for the declaration
    error = std::string("Error Adding SignField:") + e.what();
    return false;
  }
  if (!fs::exists(output, ec)) {
    error = "Error SignField, no output file found";
    return false;
  }
  fs::remove(input, ec);
  return true;
}

}  // namespace tarvo
