#include "widgets/catalog_icons.h"

#include <QtGlobal>

// The icons live in a static library: referencing the resource's
// initialiser keeps the linker from dropping it.
static void initCatalogIconResources()
{
    Q_INIT_RESOURCE(catalog_icons);
}

namespace dorlemix {

void ensureCatalogIcons()
{
    static const bool done = [] {
        initCatalogIconResources();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace dorlemix
