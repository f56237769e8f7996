// The print API's OpenAPI description (docs/openapi.yaml), compiled into the
// program so a point-of-sale developer can fetch the one that matches the
// running version. Thread contract: constant data, read from any thread.
#pragma once

#include <string_view>

namespace tarvo {

std::string_view OpenApiDocument();

}  // namespace tarvo
