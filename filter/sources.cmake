# The filter interface and the image stream: entry table, section, lines.
set(PDFI_FILTER_SOURCES
    buffers.cpp
    decode_step.cpp
    host_io.cpp
    line_forming.cpp
    line_plan.cpp
    memory.cpp
    output_routines.cpp
    palette.cpp
    position.cpp
    scan_line.cpp
    section.cpp
    section_data.cpp
    vsd_pdfi.cpp)
list(TRANSFORM PDFI_FILTER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
