# Exponential, logarithm, power, polynomial and the constant block PdfiInit.
set(PDFI_NUMERIC_SOURCES
    constants.cpp
    exp_new.cpp
    log.cpp
    polevl.cpp
    pow_new.cpp)
list(TRANSFORM PDFI_NUMERIC_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
