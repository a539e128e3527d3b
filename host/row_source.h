// Where a host's sample lines come from: one line at a time, as the module
// asks for them, so that no host needs the whole image at once.
#ifndef PDFI_HOST_ROW_SOURCE_H
#define PDFI_HOST_ROW_SOURCE_H

#include <cstdint>

class RowSource {
public:
    // The next sample line (the stream's lineBytes); false when the data
    // has ended.  A line the data ends inside is still a line: the source
    // fills its tail.
    virtual bool next_row(uint8_t *line) = 0;
    // The line that stands for one the data lacks.
    virtual void padding_row(uint8_t *line) = 0;

protected:
    ~RowSource() = default;
};

#endif
