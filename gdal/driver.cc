// The GDAL driver GRID9, registered by the plugin gdal_GRID9.so.
#include <gdal_priv.h>

#include "create_copy.h"
#include "dataset.h"
#include "vsi_output.h"

// Builds the GRID9 driver object, describes what it can do, hooks up the four callbacks and hands
// it to GDAL's driver manager. A failed GDAL version check ends the call before anything is
// allocated.
extern "C" __attribute__((visibility("default"))) void GDALRegister_GRID9() {
  if (!GDAL_CHECK_VERSION("GRID9")) return;
  // A second call finds the name already taken and returns, so the driver is registered once.
  if (GDALGetDriverByName("GRID9") != nullptr) return;
  GDALDriver* driver = new GDALDriver();
  driver->SetDescription("GRID9");
  driver->SetMetadataItem(GDAL_DCAP_RASTER, "YES");
  driver->SetMetadataItem(GDAL_DMD_LONGNAME, "grid9 raster grid");
  driver->SetMetadataItem(GDAL_DMD_EXTENSION, "grid9");
  driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
  driver->SetMetadataItem(GDAL_DMD_CREATIONDATATYPES, "Byte Int16 UInt16 Int32 Float32 Float64");
  driver->SetMetadataItem(GDAL_DCAP_CREATE, "YES");
  driver->SetMetadataItem(GDAL_DCAP_CREATECOPY, "YES");
  driver->SetMetadataItem(GDAL_DMD_SUBDATASETS, "YES");
  driver->SetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST, grid9_gdal::kCreationOptions);
  driver->pfnIdentify = grid9_gdal::Grid9Dataset::Identify;
  driver->pfnOpen = grid9_gdal::Grid9Dataset::Open;
  driver->pfnCreate = grid9_gdal::Grid9Dataset::Create;
  driver->pfnCreateCopy = grid9_gdal::CreateCopyAnywhere;
  // The manager owns the driver from here on, so it is not deleted here.
  GetGDALDriverManager()->RegisterDriver(driver);
}
