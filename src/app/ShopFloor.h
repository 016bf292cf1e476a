// The shop-floor exchange with a factory execution system: it drops a file named after
// the text to write (for example A123.txt) into the input folder SF_IN; the download
// writes that text, deletes the file and leaves a return file of the same name in the
// output folder SF_OUT.
#pragma once

#include <optional>
#include <string>

#include "app/AppResult.h"
#include "app/ToolSettings.h"

namespace fw::app {

struct ShopFloorInput {
  std::string text;       // the file name up to its last '.'
  std::string extension;  // the rest, with the '.'
};

// The input file chosen by ReadTxtNameRule among the *.txt files of SF_IN (regular files;
// the letter case of ".txt" does not matter): 1 the latest modification, 2 the latest
// creation (the birth time where the file system keeps one, else the last status change),
// 3 the latest access; of equal times the first in name order. 0 with `input` set, or 0
// and no input when shop-floor mode is off, or 101 when none is found.
AppResult ReadShopFloorInput(const ToolSettings& settings, std::optional<ShopFloorInput>* input);

// Removes the input file after a download (shop-floor mode on, re-work off).
void DeleteShopFloorInput(const ToolSettings& settings, const std::optional<ShopFloorInput>& input);

// Writes the return file "<SF_OUT><text>.txt": "PASS,\r\n" or "NG,E0010,\r\n", then the code
// and its name. Only in shop-floor mode without re-work, and only with an input file to
// name it after. False when it could not be written.
bool WriteShopFloorReturnFile(const ToolSettings& settings, const std::optional<ShopFloorInput>& input,
                              AppResult code);

}  // namespace fw::app
