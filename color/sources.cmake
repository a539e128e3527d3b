# The colour families and the per-pixel converters.
set(PDFI_COLOR_SOURCES
    cal_gray.cpp
    cal_rgb.cpp
    cmyk.cpp
    color_bpp.cpp
    decode_byte.cpp
    families.cpp
    lab.cpp
    pow_xy.cpp
    xyz.cpp)
list(TRANSFORM PDFI_COLOR_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
