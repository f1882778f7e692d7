// The stored pictures and their descriptors. The arrays come from the PNGs in assets/images,
// converted during the build by tools/gen_images.py (cmake/images.cmake); their sizes are fixed
// by the declarations in image.h.
#include "image.h"

extern "C" {

#include "image_data.inc"

constinit const IMAGE_FLASH image_0b_2432 = {FLASH, __image_0b_2432};
constinit const IMAGE_FLASH image_1b_2432 = {FLASH, __image_1b_2432};
constinit const IMAGE_FLASH image_2b_2432 = {FLASH, __image_2b_2432};
constinit const IMAGE_FLASH image_3b_2432 = {FLASH, __image_3b_2432};
constinit const IMAGE_FLASH image_4b_2432 = {FLASH, __image_4b_2432};
constinit const IMAGE_FLASH image_5b_2432 = {FLASH, __image_5b_2432};
constinit const IMAGE_FLASH image_6b_2432 = {FLASH, __image_6b_2432};
constinit const IMAGE_FLASH image_7b_2432 = {FLASH, __image_7b_2432};
constinit const IMAGE_FLASH image_8b_2432 = {FLASH, __image_8b_2432};
constinit const IMAGE_FLASH image_9b_2432 = {FLASH, __image_9b_2432};
constinit const IMAGE_FLASH image_slash_black_2432 = {FLASH, __image_slash_black_2432};
constinit const IMAGE_FLASH image_colon_black_2432 = {FLASH, __image_colon_black_2432};
constinit const IMAGE_FLASH image_block_2432 = {FLASH, __image_block_2432};
constinit const IMAGE_FLASH image_dot_2432 = {FLASH, __image_dot_2432};
constinit const IMAGE_FLASH image_0b_1216 = {FLASH, __image_0b_1216};
constinit const IMAGE_FLASH image_1b_1216 = {FLASH, __image_1b_1216};
constinit const IMAGE_FLASH image_2b_1216 = {FLASH, __image_2b_1216};
constinit const IMAGE_FLASH image_3b_1216 = {FLASH, __image_3b_1216};
constinit const IMAGE_FLASH image_4b_1216 = {FLASH, __image_4b_1216};
constinit const IMAGE_FLASH image_5b_1216 = {FLASH, __image_5b_1216};
constinit const IMAGE_FLASH image_6b_1216 = {FLASH, __image_6b_1216};
constinit const IMAGE_FLASH image_7b_1216 = {FLASH, __image_7b_1216};
constinit const IMAGE_FLASH image_8b_1216 = {FLASH, __image_8b_1216};
constinit const IMAGE_FLASH image_9b_1216 = {FLASH, __image_9b_1216};
constinit const IMAGE_FLASH image_Sun_3616 = {FLASH, __image_Sun_3616};
constinit const IMAGE_FLASH image_Mon_3616 = {FLASH, __image_Mon_3616};
constinit const IMAGE_FLASH image_Tue_3616 = {FLASH, __image_Tue_3616};
constinit const IMAGE_FLASH image_Wed_3616 = {FLASH, __image_Wed_3616};
constinit const IMAGE_FLASH image_Thu_3616 = {FLASH, __image_Thu_3616};
constinit const IMAGE_FLASH image_Fir_3616 = {FLASH, __image_Fir_3616};
constinit const IMAGE_FLASH image_Sat_3616 = {FLASH, __image_Sat_3616};
constinit const IMAGE_FLASH image_vlmr_logo_128x160 = {FLASH, __image_vlmr_logo_128x160};
constinit const IMAGE_FLASH image_vlmr_logo_128x32 = {FLASH, __image_vlmr_logo_128x32};
constinit const IMAGE_FLASH image_page_1 = {FLASH, __image_page_1};
constinit const IMAGE_FLASH image_page_2 = {FLASH, __image_page_2};
constinit const IMAGE_FLASH image_page_2a = {FLASH, __image_page_2a};
constinit const IMAGE_FLASH image_page_3 = {FLASH, __image_page_3};
constinit const IMAGE_FLASH image_page_4 = {FLASH, __image_page_4};
constinit const IMAGE_FLASH image_page_5 = {FLASH, __image_page_5};
constinit const IMAGE_FLASH image_page_5a = {FLASH, __image_page_5a};
constinit const IMAGE_FLASH image_page_6 = {FLASH, __image_page_6};
constinit const IMAGE_FLASH image_page_7 = {FLASH, __image_page_7};
constinit const IMAGE_FLASH image_page_8 = {FLASH, __image_page_8};
constinit const IMAGE_FLASH image_page_9 = {FLASH, __image_page_9};

}  // extern "C"
