#pragma once

#include "platform/url_opener.h"

namespace qv {

// The desktop's default handler for the address's scheme, through GIO.
class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) const override;
};

}  // namespace qv
