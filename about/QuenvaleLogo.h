#pragma once

#include <QImage>

// The maker's logo, read from "Quenvale_Logo.png" in the first resource
// folder that holds a readable copy. A picture once loaded is kept for the
// rest of the run and the file is not read again; while none could be
// loaded, each call tries the file again. Returns a null image when the
// file is missing or unreadable; never throws.
QImage Quenvale_Logo();
