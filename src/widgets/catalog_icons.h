#pragma once

namespace dorlemix {

// Registers the catalog screens' icons (filter, search, category, update,
// the report figures) beside the shared ones; call before the first use.
void ensureCatalogIcons();

} // namespace dorlemix
