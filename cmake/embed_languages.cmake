# Writes OUTPUT, a C++ source holding every resources/lang/*.txt file as
# bytes, so that kestra-pack carries the translations it writes into
# packages, and the catalogue's text names with their indexes. Run as:
#   cmake -DLANG_DIR=... -DCATALOG=catalog.txt -DOUTPUT=... -P embed_languages.cmake
file(GLOB files ${LANG_DIR}/*.txt)
list(SORT files)
set(body "")
set(table "")
set(n 0)
foreach(f ${files})
    get_filename_component(code ${f} NAME_WE)
    file(READ ${f} hex HEX)
    string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char kLang${n}[] = {${bytes} 0};\n")
    string(APPEND table "    {\"${code}\", kLang${n}, sizeof kLang${n} - 1},\n")
    math(EXPR n "${n} + 1")
endforeach()
# The dialog templates' sources, whose control sizes the packager weighs
# each language's texts against.
foreach(d main password)
    file(READ ${LANG_DIR}/../${d}_dialog.dlg hex HEX)
    string(REGEX REPLACE "(..)" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char kDialog_${d}[] = {${bytes} 0};\n")
endforeach()
string(APPEND table "};\nconst EmbeddedLanguage EMBEDDED_DIALOGS[] = {\n"
    "    {\"main\", kDialog_main, sizeof kDialog_main - 1},\n"
    "    {\"password\", kDialog_password, sizeof kDialog_password - 1},\n")

# The catalogue's named texts with their indexes: every entry of
# catalog.txt is a line that starts with its name; "unused" ones count too.
file(STRINGS ${CATALOG} lines)
set(index 0)
set(names "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]")
        if(NOT CMAKE_MATCH_1 STREQUAL "unused")
            string(APPEND names "    {\"${CMAKE_MATCH_1}\", ${index}},\n")
        endif()
        math(EXPR index "${index} + 1")
    endif()
endforeach()
string(APPEND table "};\nconst size_t EMBEDDED_LANGUAGE_COUNT = ${n};\n\n"
    "const CatalogKey CATALOG_KEYS[] = {\n${names}};\nconst size_t CATALOG_KEY_COUNT = sizeof CATALOG_KEYS / sizeof CATALOG_KEYS[0];\n")
file(WRITE ${OUTPUT}.new "// Generated from resources/lang/ by cmake/embed_languages.cmake. Do not edit.\n"
    "#include \"builder/languages.h\"\n\nnamespace kpack {\nnamespace {\n${body}}  // namespace\n\n"
    "const EmbeddedLanguage EMBEDDED_LANGUAGES[] = {\n${table}\n}  // namespace kpack\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
