#include "ui/snapshots/Snapshots.h"

namespace snapshots {

Catalogue viewSnapshots() {
    return {};
}

} // namespace snapshots
