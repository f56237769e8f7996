// GeneratePDF_NotYetBuilt: the step after a successful export that will
// validate the period register and write its PDFs. Until that step exists
// it succeeds and writes nothing, so the rest of the export runs as it will
// then.
//
// Thread contract: main loop.
#pragma once

#include <string>

namespace tarvo {

inline bool GeneratePDF_NotYetBuilt(const std::string& /*export_folder*/, std::string& /*error*/) { return true; }

}  // namespace tarvo
