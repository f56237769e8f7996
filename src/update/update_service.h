// Where the update service's files are: the base address from the settings
// and the fixed paths under it. Main thread (it reads the settings store).
#pragma once

#include <string>

namespace tarvo {

inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kNoServiceSentence =
    "nu este configurat niciun serviciu de actualizari (UPDATESERVICEURL din settings.ini este gol).";

// UpdateServiceUrl without blanks or a trailing "/"; empty when not set.
std::string UpdateServiceBase();

std::string VersionQueryUrl(const std::string& base, const std::string& build_name);
std::string ExecutableUrl(const std::string& base, const std::string& build_name);
std::string DukVersionsUrl(const std::string& base);
std::string DukArchiveUrl(const std::string& base, const std::string& archive_name);

}  // namespace tarvo
