#pragma once
// Whether a newer build exists, as a Nerve node sees it. A Nerve node answers GET "/version"
// with {"latest": build id, "telegram": support link}. A node already known to answer is asked,
// and its failure is the command's; without one the Nerve node list is tried line by line, a
// silent failure moving on to the next, and the first that answers joins the known ones. Only
// build ids are compared, for difference: nothing is downloaded or installed.
//
//   auto check = check_latest_version_with(build_id(), nerve_urls, account / "nerve_nodes.txt");
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/command_answer.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "app/runtime/http_get.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {

/// False when `latest` is empty; otherwise whether the two ids differ once every trailing
/// "-dirty" is taken off each.
bool revisions_differ(std::string_view current, std::string_view latest);

/// "nerve returned 503 Service Unavailable": the code and its standard reason phrase
/// ("<unknown status code>" for a code without one).
std::string nerve_status_failure(long status);

/// The command's answer: a `VersionCheck`, or the known node's failure.
p2p::Task<CommandAnswer> check_latest_version_with(std::string current, std::shared_ptr<AliveNerveUrls> answering,
                                                   std::filesystem::path nerve_list, HttpGetOptions options = {});

}  // namespace corvetail::app
