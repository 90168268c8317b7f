// libFuzzer entry for the settings file's row text splitter, checked against
// the JSON reader. Seeds: fuzz/seeds_rowtexts (settings texts as the store writes them).
#include "rowtextcheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const tnRowTextCheck::tsOutcome outcome =
        tnRowTextCheck::check(QByteArray(reinterpret_cast<const char *>(data), int(size)));
    if (!outcome.strMismatch.isEmpty())
        __builtin_trap();
    return 0;
}
