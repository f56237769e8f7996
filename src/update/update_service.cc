/*
 * Builds the update service's addresses from the UpdateServiceUrl setting: the base is trimmed and
 * stripped of trailing "/", and each fixed path brings its own leading "/".
 */
#include "update/update_service.h"

#include "common/text.h"
#include "config/settings.h"

namespace tarvo {

std::string UpdateServiceBase() {
  std::string base = Trim(Settings::Find("UpdateServiceUrl")->GetValue());
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string VersionQueryUrl(const std::string& base, const std::string& build_name) {
  return base + "/services/update/getversion.php?filename=" + build_name;
}

std::string ExecutableUrl(const std::string& base, const std::string& build_name) {
  return base + "/services/update/" + build_name;
}

std::string DukVersionsUrl(const std::string& base) { return base + "/services/DUK/DUK.versions"; }

std::string DukArchiveUrl(const std::string& base, const std::string& archive_name) {
  return base + "/services/DUK/" + archive_name;
}

}  // namespace tarvo
