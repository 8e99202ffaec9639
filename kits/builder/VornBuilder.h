/* VornBuilder: the distribution builder. It assembles one multi-product
   distribution at a time below an output root: the volumes, the setup
   program and its ini file, the merged installer database and the products'
   folders.

   Results: 0 or more on success, else
     WB_ERROR_STATE (-1)     called outside an open distribution, or WBOpen
                             while one is open
     WB_ERROR_ARGUMENT (-2)  a null or empty text, a text holding CR or LF, a
                             version that is not a dotted version, an output
                             root that is not an absolute directory, a
                             product or merged-database folder that is not
                             relative and inside the volume, a manifest
                             that names no product set before, a volume
                             below 1
   In this version WBBuild is not there yet and returns WB_ERROR_STATE.
   The reason of a failure is written to the debug log of the process's
   shared output object; only WBBuild records its failure there as an error.

   Call order: WBOpen, the settings (WBSetDistOutputRoot, WBSetDistGUID,
   WBSetDistVersion, WBSetDistIniTemplatePath, the licence-text folders, the
   merged database, the products and the label defaults), WBBuild, WBClose.
   WBClose ends the distribution and deletes no file. Texts are 8-bit text
   of the process ANSI code page; paths are in Windows form. Call from one
   thread at a time. */
#ifndef VORN_BUILDER_H
#define VORN_BUILDER_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define WB_API __attribute__((visibility("default")))
#else
#define WB_API
#endif

enum { WB_OK = 0, WB_ERROR_STATE = -1, WB_ERROR_ARGUMENT = -2 };

/* Starts one distribution; mode is 1. */
WB_API int WBOpen(int mode);
/* The folder below which the volumes are written (an absolute directory). */
WB_API int WBSetDistOutputRoot(const char* outputRoot);
/* The distribution's GUID and its dotted version, as the caller gave them. */
WB_API int WBSetDistGUID(const char* distributionGuid);
WB_API int WBSetDistVersion(const char* distributionVersion);
/* The setup ini template; it is read by WBBuild, so entries written into it
   until then count. */
WB_API int WBSetDistIniTemplatePath(const char* iniTemplatePath);
/* The licence-text folder of each volume (relative to it) and the folder its
   texts are taken from. */
WB_API int WBSetEULAOutputRoot(const char* outputRoot);
WB_API int WBSetEULAInputRoot(const char* inputRoot);
/* The setup program already copied to volume 1. */
WB_API int WBSetDistExeSourcePath(const char* exePath);
/* The merged database: its folder on volume 1, its name, its languages. */
WB_API int WBSetMergedOutputPath(const char* outputPath);
WB_API int WBSetMergedName(const char* name);
WB_API int WBSetMergedLanguage(int languageId);
WB_API int WBSetMergedDefaultLanguage(int languageId);
/* One product: its manifest (which names it in the two calls after), the
   flavor, its source folder, its folder relative to the volume, the volume
   (1-based). Setting a manifest again replaces its product. */
WB_API int WBSetProductInfo(const char* manifestPath, const char* flavorId, const char* sourceDirectory,
                            const char* destinationDirectory, int volume);
WB_API int WBSetFeatureState(const char* manifestPath, const char* featureName, int state);
WB_API int WBSetPropertyValue(const char* manifestPath, const char* propertyName, const char* value);
/* The default volume and disk labels; "[Volume]" stands for the number.
   Without them the labels are empty. */
WB_API int WBSetVolumeLabelDefault(const char* labelTemplate);
WB_API int WBSetDiskLabelDefault(const char* labelTemplate);
/* Writes the distribution. */
WB_API int WBBuild(void);
/* Ends the distribution and drops its settings. */
WB_API int WBClose(void);

#ifdef __cplusplus
}
#endif

#endif /* VORN_BUILDER_H */
