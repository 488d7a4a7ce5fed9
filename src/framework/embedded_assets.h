#pragma once

// The asset table made from the page build when the program is built.

#include "framework/assets.h"

namespace qv {

extern const AssetTable EMBEDDED_ASSETS;

}  // namespace qv
