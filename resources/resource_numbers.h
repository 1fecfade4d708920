// The numbers that the dialog templates, the resource script, the resource
// generator, the user interface and the packager share: the stub's resource
// numbers, each dialog's controls and the limits of the message catalogue.
// The templates name their controls; the generator takes the numbers from
// here and refuses a template that lacks a control listed for it or has one
// that is not.
#pragma once

// The stub's resources (stub.rc); the packager writes a package's under the
// same numbers.
#define RESOURCE_ICON 1  // the group icon, and its one image
#define RESOURCE_MANIFEST 1
#define RESOURCE_VERSION 1

#ifndef RC_INVOKED

// Controls of the main dialog (catalogue entry CATALOG_MAIN_TEMPLATE), as
// X(name, number). ID_UNZIP and ID_CLOSE are IDOK and IDCANCEL: Enter and
// Escape press them.
#define MAIN_DIALOG_CONTROLS(X)                                                                     \
    X(ID_UNZIP, 1) X(ID_CLOSE, 2) X(ID_INTRO, 101) X(ID_OVERWRITE, 102) X(ID_LONG_COMMAND, 103)      \
    X(ID_HELP, 104) X(ID_FOLDER_LABEL, 105) X(ID_FOLDER, 106) X(ID_STATUS, 109) X(ID_RUN_COMMAND, 111) \
    X(ID_ABOUT, 112) X(ID_HAND_OFF, 113) X(ID_BROWSE, 115) X(ID_METER, 201)

// Controls of the password dialog.
#define PASSWORD_DIALOG_CONTROLS(X) \
    X(ID_PASSWORD_OK, 1) X(ID_PASSWORD_CANCEL, 2) X(ID_PASSWORD_PROMPT, 401) X(ID_PASSWORD, 402)

#define RESOURCE_NUMBER_ENUMERATOR(name, number) name = number,
enum : int {
    MAIN_DIALOG_CONTROLS(RESOURCE_NUMBER_ENUMERATOR) PASSWORD_DIALOG_CONTROLS(RESOURCE_NUMBER_ENUMERATOR)
};
#undef RESOURCE_NUMBER_ENUMERATOR

// The message catalogue: its texts, then the main dialog template, inflated
// into one block (the number of texts comes with their names, in
// generated/catalog_names.h). The stub reads it from a buffer of
// CATALOG_BUFFER bytes; the two bytes after the longest block stay zero,
// ending the last text. Start-up copies MAIN_TEMPLATE_BLOCK bytes of the
// template, so it must start that far before the buffer's end. The password
// dialog's template is inflated on its own into PASSWORD_TEMPLATE_BUFFER
// bytes.
enum : unsigned {
    CATALOG_BUFFER = 5777,
    CATALOG_MAX_BLOCK = CATALOG_BUFFER - 2,
    MAIN_TEMPLATE_BLOCK = 1024,
    PASSWORD_TEMPLATE_BUFFER = 600,
};

#endif
