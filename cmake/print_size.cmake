file(SIZE ${FILE} size)
message(STATUS "Stub size: ${size} bytes (${FILE})")
