// The extensions' version, 2.5.9: built into class identifiers, handler and
// overlay names, and assertion reports.
#pragma once

namespace vantrel {

constexpr int kVersionMajor = 2;
constexpr int kVersionMinor = 5;
constexpr int kVersionPatch = 9;
// The form used by assertion reports.
constexpr unsigned kVersionCode = 0x02050009u;

}  // namespace vantrel
