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
                             below 1, a source folder that is not absolute,
                             a volume label template whose labels are not
                             folder names, a product's feature state or
                             property past WB_MAX_PRODUCT_SETTINGS
   The reason of a failure is written to the debug log of the process's
   shared output object. Only WBBuild records its failure there as an error
   (left pending: the caller raises it) and then returns WB_ERROR_STATE.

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
/* Feature states and properties of a product, kept in the order given; the
   merged database numbers them in a 16-bit column, so a product takes at
   most WB_MAX_PRODUCT_SETTINGS of each (more: WB_ERROR_ARGUMENT). */
enum { WB_MAX_PRODUCT_SETTINGS = 32767 };
WB_API int WBSetFeatureState(const char* manifestPath, const char* featureName, int state);
WB_API int WBSetPropertyValue(const char* manifestPath, const char* propertyName, const char* value);
/* The default volume and disk labels; "[Volume]" stands for the number.
   Without them the labels are empty. */
WB_API int WBSetVolumeLabelDefault(const char* labelTemplate);
WB_API int WBSetDiskLabelDefault(const char* labelTemplate);
/* The file name under which WBBuild writes each volume's mark (a file name,
   default zqdist.id). A caller with steps of its own after WBBuild gives a
   temporary name and renames the marks to zqdist.id once those steps are
   done, so that a volume reads as a source distribution only when it is
   whole. */
WB_API int WBSetVolumeMarkName(const char* fileName);
/* Writes the distribution below the output root. Volume n is the folder
   named by its label (the volume-label default with "[Volume]" replaced by
   n; without "[Volume]" n is appended, except for volume 1; the empty
   default makes volume 1 the output root itself).
   - Each product is read from its manifest, or from a product definition
     file (root productDefinition, as DevPartDef.xml), and goes to its
     volume + its destination. A source folder that is that folder already
     stays as it is; any other is copied: the flavor's selected parts and
     providers only. A part whose database lies at source + output root +
     MSIName is taken as laid out in a product folder; otherwise its input
     root is taken from the source.
   - The merged database, on volume 1 in the merged folder under the merged
     name (written under the name + ".kvxtmp", renamed last): summary
     information "Intel;<language>", the language's code page and a new
     revision GUID; the rows of Feature, Condition, ZQDependency and
     ZQPartDependency of every selected part's database, each table made
     from the first schema seen (Condition and ZQDependency always exist).
     A key already taken keeps its first row and adds a ZQMergeConflict row;
     other columns or types than the first schema's fail (-33). Its own
     tables (products and parts numbered from 1 in the order given):
       ZQDistProduct      Product, ProductID, Flavor, Volume, Directory
                          (destination), Manifest
       ZQDistPart         Product, Part (position in the flavor), MSIName,
                          ProductCode (the manifest's, else the database's
                          Property), Path (from the volume), Section
       ZQDistFeatureState Product, Sequence, Feature, State
       ZQDistProperty     Product, Sequence, Property, Value
       ZQDistVolume       Volume, Label, DiskLabel
       ZQMergeConflict    Conflict ("Conflict1", "Conflict2", ... in the order
                          of Table, Key, Source; the key), Table, Key (key
                          values joined by ";"), Source (the path of the
                          database whose row was left out); each such row
                          once
     Beautification statements of the manifests are not run (a warning in
     the debug log says so).
   - setup.ini of volume 1: the ini template as it is, then the sections
     Distribution, Merged, Products, Volumes, Licenses, the flavors' own
     sections (a name given again joins its first section; a key given again
     keeps its first value) and Parts. Every volume's setup.ini has Parts:
     one key per part on the volume, naming the part's section, which holds
     ProductCode and Path. Names or values that would add keys or sections
     (CR, LF, "]" in a section, "=" in a key) and flavor sections of the
     builder's own names fail with -33 before anything is written.
   - zqdist.id of each volume (under the volume mark name), section
     "Volume Id": DistPackageGUID (new per build), DistributionGUID,
     DistributionVersion, DistributionLanguage, Volume, ExePath=setup.exe.
     The marks are written last, after everything else succeeded.
   - Licence texts go to the licence folder of volume 1: for a licence id,
     the files of the licence input folder named id or id.<extension>
     (-32 when there is none); for an OEM licence, its file.
   Progress goes to the shared output object; an abort request ends the
   build with -100. A failure leaves no merged database and no volume mark
   (older ones are deleted first) and no half-written ini file; what was
   copied stays. */
WB_API int WBBuild(void);
/* Ends the distribution and drops its settings. */
WB_API int WBClose(void);

#ifdef __cplusplus
}
#endif

#endif /* VORN_BUILDER_H */
