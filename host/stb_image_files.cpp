// Debian's stb image reader and writer, compiled once, for PNG: JPEG goes
// through libjpeg-turbo. stb shifts negative values, so this file alone is
// built without that sanitizer check.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_FAILURE_USERMSG
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
