/*
 * Loads an image file into a target, checks it with the camera library and logs its checksums. The
 * target's image is filled only as far as each step succeeds.
 */
#include "app/ImageFile.h"

#include "app/ImageChecks.h"
#include "image/ImageProtection.h"
#include "platform/ErrorText.h"
#include "platform/Files.h"

namespace fw::app {

bool LoadImageFile(AppContext& app, const std::string& path, Target* target) {
  LoadedImage& image = target->image;
  // Reset first, so a failed load never leaves an earlier image or path behind.
  image = LoadedImage{};
  image.path = ResolveImageName(app.settings, path);
  std::string error;
  // A read failure is logged, but the target's result is left as it was.
  if (ReadWholeFile(image.path, kImageFile, &image.bytes, &error) != S_OK) {
    app.log.Printf("Cannot open : \r\n  %s\r\n", image.path.c_str());
    return false;
  }
  camera own;
  // Identification only needs a camera object, so a target with no camera uses a local one.
  camera& cam = target->cam != nullptr ? *target->cam : own;
  const HRESULT hr = cam.Get_information_BIN(&image.summary, image.bytes);
  if (hr != S_OK) {
    if (app.status) {
      char text[64];
      std::snprintf(text, sizeof text, "[0x%08X] ", static_cast<unsigned>(hr));
      app.status(text + SystemText(hr) + "\n");
    }
    app.log.Printf("File open fail : [0x%X] %s\r\n", static_cast<unsigned>(hr), SystemText(hr).c_str());
    // The bytes are dropped so that a rejected image cannot be sent.
    target->result = kFwLoadFail;
    image.bytes.clear();
    return false;
  }
  const ImageChecksums sums = Checksums(image.bytes);
  app.log.Printf("Loaded file : %s (%.1f KB)\r\n\tCheckSum=0x%X, CheckSum8=0x%X \r\n\r\n", image.path.c_str(),
                 static_cast<double>(image.bytes.size()) / 1024.0, sums.sum, sums.xor8);
  image.loaded = true;
  return true;
}

}  // namespace fw::app
