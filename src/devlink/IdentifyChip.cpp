#include "devlink/IdentifyChip.h"

#include "devlink/CDebugMessage.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Profile.h"

namespace fw {

namespace {

struct IdPair {
  std::uint16_t vendor;
  std::uint16_t product;
};

// V412 cameras of sub-type 0 that are notebook parts whatever 0x20A1 says.
constexpr IdPair kNotebookIds[] = {{0x0408, 0x5349}, {0x04F2, 0xB6C8}, {0x212D, 0x5986}, {0x5423, 0x13D3}};

struct ForcedChip {
  char first;
  char second;
  const char* text;
};

// [SETTING] ICT | [DEBUG] ICT, values 1 to 14.
constexpr ForcedChip kForcedChips[] = {
    {'h', 'h', "Select V301\r\n"},     {'i', 'i', "Select V308\r\n"},     {'j', 'j', "Select V302\r\n"},
    {'k', 'k', "Select V305\r\n"},     {'m', 'm', "Select V561\r\n"},     {'n', 'n', "Select V565\r\n"},
    {'o', 'o', "Select V672\r\n"},     {'o', 'q', "Select V672 car\r\n"}, {'p', 's', "Select V411\r\n"},
    {'q', 't', "Select V412 NB\r\n"},  {'q', 'u', "Select V412 non-NB\r\n"}, {'s', 'z', "Select V415\r\n"},
    {'s', '{', "Select V415\r\n"},     {'q', 'v', "Select V412 DFU\r\n"},
};

void SetCode(core& record, char first, char second) {
  record.pExt->chip = {first, second};
}

void TraceWhoAmI(char first, char second) {
  switch (first) {
    case 'h': FW_PATCH("I'm ZRNX_V301\r\n"); return;
    case 'i': FW_PATCH("I'm ZRNX_V308\r\n"); return;
    case 'j': FW_PATCH("I'm ZRNX_V302\r\n"); return;
    case 'k': FW_PATCH("I'm ZRNX_V305\r\n"); return;
    case 'l': FW_PATCH("I'm ZRNX_V309\r\n"); return;
    case 'm': FW_PATCH("I'm ZRNX_V561\r\n"); return;
    case 'n': FW_PATCH("I'm ZRNX_V565\r\n"); return;
    case 'o': FW_PATCH("I'm ZRNX_V672\r\n"); return;
    case 'p': FW_PATCH("I'm ZRNX_V411\r\n"); return;
    case 'q':
      if (second == 'v') {
        FW_PATCH("I'm ZRNX_V412 DFU \r\n");
      } else if (second == 't') {
        FW_PATCH("I'm ZRNX_V412 NB\r\n");
      } else if (second == 'u') {
        FW_PATCH("I'm ZRNX_V412 Non-NB\r\n");
      } else {
        FW_PATCH("I'm ZRNX_V412 ???\r\n");
      }
      return;
    case 's':
      if (second == '{') {
        FW_PATCH("I'm ZRNX_V415 DFU NB\r\n");
      } else if (second == 'z') {
        FW_PATCH("I'm ZRNX_V415 DFU non-NB\r\n");
      } else {
        FW_PATCH("I'm ZRNX_V415 DFU ???\r\n");
      }
      return;
    default:
      FW_PATCH("I'm (%d) ?????????\r\n", first);
      return;
  }
}

// Steps that read the chip; returns the first failing read's result.
HRESULT Probe(core& record, std::uint8_t chip_type) {
  std::uint8_t value = 0;
  HRESULT hr = record.ReadASICRegister(0x209E, &value);
  if (hr != S_OK) return hr;
  CurrentClock().Sleep(100);
  std::uint8_t marker = 0;
  if ((hr = record.ReadASICRegister(0x20A4, &marker)) != S_OK) return hr;

  if (marker == 0x3E) {
    record.pExt->chip[0] = 'q';
    std::uint8_t config = 0;
    if ((hr = record.ReadASICRegister(0x20A1, &config)) != S_OK) return hr;
    record.pExt->chip[1] = (config & 0x80) != 0 ? 'u' : 't';
    if ((hr = record.ReadASICRegister(0x209F, &value)) != S_OK) return hr;
    CurrentClock().Sleep(100);
    std::uint8_t sub_type = 0;
    if ((hr = record.ReadASICRegister(0x20A5, &sub_type)) != S_OK) return hr;
    if (sub_type > 15) {
      record.pExt->chip[1] = 'v';
    } else if (sub_type == 1) {
      std::uint8_t window[64] = {};
      if ((hr = record.ReadMemoryWindow(0, window, sizeof window)) != S_OK) return hr;
      if (window[10] == 0x3E) {
        record.pExt->chip[1] = 'v';
      } else if (window[10] == 0xFF) {
        record.pExt->chip[1] = 't';
      }
    } else if (sub_type == 0 && record.vendor_id != 0 && record.product_id != 0) {
      bool notebook = record.vendor_id == 0x2F1D && record.product_id == 0x0B19 && record.revision == 0x0100;
      for (const auto& id : kNotebookIds) {
        notebook = notebook || (record.vendor_id == id.vendor && record.product_id == id.product);
      }
      if (notebook) SetCode(record, 'q', 't');
    }
    return S_OK;
  }

  if (marker == 0x41) {
    record.pExt->chip[0] = 's';
    std::uint8_t config = 0;
    if ((hr = record.ReadASICRegister(0x20A1, &config)) != S_OK) return hr;
    record.pExt->chip[1] = (config & 0x80) != 0 ? '{' : 'z';
    return S_OK;
  }

  std::uint8_t product_class = 0;
  if ((hr = record.ReadASICRegister(0x2051, &product_class)) != S_OK) return hr;
  if (product_class == 5) {
    SetCode(record, 'p', 's');
    return S_OK;
  }
  if (product_class == 6) {
    SetCode(record, 'q', 't');
    return S_OK;
  }

  std::uint8_t r041b = 0;
  std::uint8_t r04d2 = 0;
  if ((hr = record.ReadASICRegister(0x041B, &r041b)) != S_OK) return hr;
  if ((hr = record.ReadASICRegister(0x04D2, &r04d2)) != S_OK) return hr;
  if ((r041b == 13 && r04d2 == 8) || chip_type == 0x1F) {
    SetCode(record, 'o', 'q');
    return S_OK;
  }

  // Newer chips answer an identification word on selector 17.
  std::uint32_t length = 0;
  if (record.pExt->GetPropertySize(XU_CHIP_ID, &length) == S_OK && length == 4) {
    std::uint8_t word[4] = {};
    if ((hr = record.pExt->GetProperty(XU_CHIP_ID, 4, word)) != S_OK) {
      FW_TRACE_FAILURE(hr);
      return hr;
    }
    const bool known = (word[0] == 0x15 && word[1] == 0x06 && word[2] == 0x20 && word[3] == 0x40) ||
                       (word[0] == 0x31 && word[1] == 0x12 && word[2] == 0x20 && word[3] == 0x20);
    SetCode(record, known ? 'r' : 'o', known ? 'w' : 'q');
    return S_OK;
  }

  switch (chip_type & 0xF0) {
    case 0x60:
      SetCode(record, 'f', 'f');
      record.flash_select = 2;
      break;
    case 0x80:
      SetCode(record, 'h', 'h');
      break;
    case 0x90:
      SetCode(record, 'g', 'g');
      record.flash_select = 2;
      break;
    case 0xA0: {
      std::uint8_t mcm = 0;
      if ((hr = record.ReadASICRegister(0x20D0, &mcm)) != S_OK) return hr;
      SetCode(record, mcm == 0x10 ? 'l' : 'i', mcm == 0x10 ? 'l' : 'i');
      break;
    }
    case 0xB0:
      SetCode(record, 'j', 'j');
      break;
    case 0xC0:
      SetCode(record, 'k', 'k');
      if (product_class == 4) SetCode(record, 'o', 'q');
      if (product_class == 2) SetCode(record, 'o', 'r');
      break;
    case 0xD0:
      SetCode(record, 'm', 'm');
      break;
    case 0xE0:
      SetCode(record, 'k', 'k');
      break;
    default:
      if (chip_type == 0x00 || chip_type == 0x0E || chip_type == 0x0F) {
        SetCode(record, 'n', 'n');
      } else if ((chip_type & 1) != 0) {
        SetCode(record, 'p', 's');
      } else {
        SetCode(record, 'n', 'n');
      }
      break;
  }
  return S_OK;
}

}  // namespace

HRESULT IdentifyChip(core& record, std::uint8_t chip_type, std::uint16_t vendor_id, std::uint16_t product_id,
                     std::uint16_t revision) {
  if (const HRESULT check = record.CheckInputs(); check != S_OK) return check;
  record.pExt->chip[0] = 'd';
  record.flash_select = 0;
  record.vendor_id = vendor_id;
  record.product_id = product_id;
  record.revision = revision;

  HRESULT hr = Probe(record, chip_type);
  if (hr != S_OK) return hr;

  if (record.pExt->chip[0] == 'd') record.pExt->chip[0] = 'e';
  if (record.pExt->chip[0] == 'n') {
    std::uint8_t value = 0;
    hr = record.ReadASICRegister(0x20DD, &value);
  }

  const ProfileSnapshot settings = Profile(JoinPath(ProgramFolder(), "setting.ini")).Snapshot();
  if (settings.GetInt("TEST", "ForceMCM", 0) == 1) {
    FW_DBG("Force V309MCM mode!\r\n");
    SetCode(record, 'l', 'l');
  }
  const std::int32_t forced =
      settings.GetInt("SETTING", "ICT", 0) | settings.GetInt("DEBUG", "ICT", 0);
  if (forced >= 1 && forced <= static_cast<std::int32_t>(std::size(kForcedChips))) {
    const ForcedChip& chip = kForcedChips[forced - 1];
    FW_DBG("%s", chip.text);
    SetCode(record, chip.first, chip.second);
  }
  if (settings.GetInt("DEBUG", "whoareyou", 0) != 0) TraceWhoAmI(record.pExt->chip[0], record.pExt->chip[1]);
  return hr;
}

}  // namespace fw
