// The loop over the archive's records in file order, up to the end record.
#pragma once

void walkArchive();
