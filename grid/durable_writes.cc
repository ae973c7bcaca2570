// The public switch of durable writes; the platform layer makes the syncs.
#include "grid9/gridfile.h"
#include "platform/file_sync.h"

namespace grid9 {

void SetDurableWrites(bool on) { SetSyncing(on); }

bool DurableWrites() { return Syncing(); }

}  // namespace grid9
