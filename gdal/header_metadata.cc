// The dataset's metadata items that are the header's colours, and those
// that describe the file and are never stored.
#include <cstring>
#include <string>

#include <cpl_string.h>

#include "colour_text.h"
#include "dataset.h"
#include "new_grid.h"

namespace grid9_gdal {

namespace {

bool IsDefaultDomain(const char* domain) { return domain == nullptr || domain[0] == '\0'; }

bool IsColourItem(const char* name) { return EQUAL(name, "COLOR_RAMP") || EQUAL(name, "GRID9_NULL_COLOR"); }

// The facts PublishHeader reports, derived from the file itself.
bool IsFileFact(const char* name) {
  return EQUAL(name, "GRID9_STORAGE") || EQUAL(name, "GRID9_CELL_FORMAT") || EQUAL(name, "GRID9_CLASS") ||
         EQUAL(name, "GRID9_COORDSYS") || EQUAL(name, "GRID9_HILLSHADE");
}

}  // namespace

CPLErr Grid9Dataset::SetHeaderColours(const char* name, const char* value) {
  const bool ramp = EQUAL(name, "COLOR_RAMP");
  if (writable == nullptr) {
    CPLError(CE_Failure, CPLE_NoWriteAccess,
             "%s is open read-only; its %s is in its header (open it for update, as gdal_edit.py does, to change it)",
             GetDescription(), ramp ? "colour ramp" : "colour for cells without a value");
    return CE_Failure;
  }
  // Create's options are the user's own word; items copied from a source's
  // metadata (as gdalwarp copies them) do not override them.
  if (ramp ? rampOption : nullColourOption) return CE_None;
  const std::string text = value != nullptr ? value : "";
  if (ramp) {
    if (header.Class() == grid9::kClassified) {
      if (text.empty()) return CE_None;
      CPLError(CE_Failure, CPLE_NotSupported, "%s: a classified grid's colours are its classes'; it takes no COLOR_RAMP",
               GetDescription());
      return CE_Failure;
    }
    grid9::ColorInflections colours;
    std::memset(&colours, 0, sizeof colours);
    std::string why;
    if (!text.empty() && !ParseRamp(text, &colours, &why)) {
      CPLError(CE_Failure, CPLE_IllegalArg, "%s: %s", GetDescription(), why.c_str());
      return CE_Failure;
    }
    std::lock_guard<std::mutex> hold(lock);
    writable->SetColors(colours);
    header.SetColors(colours);
  } else {
    grid9::RGBQUAD colour = {0, 0, 0, 0};
    const bool transparent = text.empty() || EQUAL(text.c_str(), "transparent");
    if (!transparent && !grid9::ParseColorText(text, &colour)) {
      CPLError(CE_Failure, CPLE_IllegalArg, "%s: GRID9_NULL_COLOR must be transparent or #rrggbb, not \"%s\"",
               GetDescription(), text.c_str());
      return CE_Failure;
    }
    std::lock_guard<std::mutex> hold(lock);
    if (transparent) {
      writable->SetNullTransparent();
      header.SetNullTransparent();
    } else {
      writable->SetNullColor(colour);
      header.SetNullColor(colour);
    }
  }
  PublishHeader();
  return CE_None;
}

CPLErr Grid9Dataset::SetMetadataItem(const char* name, const char* value, const char* domain) {
  if (name == nullptr || !IsDefaultDomain(domain)) return GDALPamDataset::SetMetadataItem(name, value, domain);
  if (IsColourItem(name)) return SetHeaderColours(name, value);
  if (IsFileFact(name)) return CE_None;
  return GDALPamDataset::SetMetadataItem(name, value, domain);
}

CPLErr Grid9Dataset::SetMetadata(char** metadata, const char* domain) {
  if (!IsDefaultDomain(domain)) return GDALPamDataset::SetMetadata(metadata, domain);
  CPLStringList rest;
  CPLErr result = CE_None;
  for (char** item = metadata; item != nullptr && *item != nullptr; ++item) {
    char* key = nullptr;
    const char* value = CPLParseNameValue(*item, &key);
    if (key != nullptr && IsColourItem(key)) {
      if (SetHeaderColours(key, value) != CE_None) result = CE_Failure;
    } else if (key == nullptr || !IsFileFact(key)) {
      rest.AddString(*item);
    }
    CPLFree(key);
  }
  // The whole domain is replaced, and the header's own items are put back.
  // When it holds nothing else before or after, the .aux.xml is left alone.
  bool others = rest.size() > 0;
  for (char** item = GDALPamDataset::GetMetadata(domain); !others && item != nullptr && *item != nullptr; ++item) {
    char* key = nullptr;
    CPLParseNameValue(*item, &key);
    others = key == nullptr || (!IsColourItem(key) && !IsFileFact(key));
    CPLFree(key);
  }
  if (others && GDALPamDataset::SetMetadata(rest.List(), domain) != CE_None) result = CE_Failure;
  PublishHeader();
  return result;
}

}  // namespace grid9_gdal
