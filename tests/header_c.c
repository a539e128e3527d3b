/* The public headers from C: the records keep their layout and the
 * accessors place the Indexed pointers where the module reads them.  The
 * steps header comes first: it must bring what it needs itself, and the
 * second inclusion of pdfi.h tests its guard. */
#include "pdfi_steps.h"
#include "pdfi.h"

int main(void)
{
    ColorSpaceInfo indexed;
    ColorSpaceInfo base;
    static const uint8_t lookup[3] = {1, 2, 3};
    CalibrationInfo cal;
    double range[4];

    memset(&indexed, 0, sizeof indexed);
    memset(&base, 0, sizeof base);
    indexed.family = FamilyIndexed;
    PdfiSetIndexedBase(&indexed, &base);
    PdfiSetIndexedLookup(&indexed, lookup);
    indexed.u.indexed.paletteCount = 1;
    if (PdfiGetIndexedBase(&indexed) != &base || PdfiGetIndexedLookup(&indexed) != lookup)
        return 1;
    if (indexed.u.indexed.base != &base || indexed.u.indexed.lookup != lookup)
        return 2;

    PdfiSetLabRange(&cal, -1.0, 2.0, -3.0, 4.0);
    PdfiGetLabRange(&cal, range);
    if (cal.gamma[0] != -1.0 || cal.matrix[0] != 4.0 || range[2] != -3.0)
        return 3;
    return sizeof(ImageDictInfo) == 416 ? 0 : 4;
}
