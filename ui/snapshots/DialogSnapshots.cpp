#include "ui/snapshots/Snapshots.h"

namespace snapshots {

Catalogue dialogSnapshots() {
    return {};
}

} // namespace snapshots
