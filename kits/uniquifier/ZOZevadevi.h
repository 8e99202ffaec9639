/* ZOZevadevi: the uniquifier. It re-keys the identifiers that an installer
   database defines with a key ("F1" becomes "F1.KEY") and rewrites every
   reference to them, in the tables and in the cabinet, so that databases
   built apart can be installed side by side. TARGETDIR and the standard
   folders keep their keys; an icon's key keeps its extension last
   ("app.ico" becomes "app.KEY.ico").

   Results: 0 on success, else a Windows error code:
     ZU_ERROR_CALL_ORDER (1)     called out of the order below
     ZU_ERROR_FILE_NOT_FOUND (2) the input database or its cabinet is missing
     ZU_ERROR_BAD_ARGUMENT (87)  a null, empty or malformed argument; a key
                                 too long without ZUAutoKeyTrunc(1)
     ZU_ERROR_ROW_REFUSED (1627) the database or the cabinet refused a write
     any other code: that of the installer, the file system or the cabinet
                                 reader
   A failure of ZUUniquify is also recorded as an error (-21) in the process's
   shared output object, with a message saying why.

   Call order: ZUOpen, ZUSetInputMsi, ZUSetKey, ZUAutoKeyTrunc (optional),
   ZUUniquify, ZUClose. ZUUniquify rewrites the database and its external
   cabinet both or neither. Call from one thread at a time. */
#ifndef ZO_ZEVADEVI_H
#define ZO_ZEVADEVI_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZU_API __attribute__((visibility("default")))
#else
#define ZU_API
#endif

enum {
  ZU_OK = 0,
  ZU_ERROR_CALL_ORDER = 1,
  ZU_ERROR_FILE_NOT_FOUND = 2,
  ZU_ERROR_BAD_ARGUMENT = 87,
  ZU_ERROR_ROW_REFUSED = 1627
};

/* Starts a run; forgets the settings of the last one. */
ZU_API int ZUOpen(void);
/* The database to re-key in place (Windows-form or host path); it is
   opened by ZUUniquify. */
ZU_API int ZUSetInputMsi(const char* path);
/* The key: 1 to 16 letters, digits or "_". */
ZU_API int ZUSetKey(const char* key);
/* 1: a re-keyed identifier longer than its key column allows (38 for
   features, 72 for the others) is cut and numbered; 0 (the default): such an
   identifier is an error. */
ZU_API int ZUAutoKeyTrunc(int truncate);
/* Re-keys the database and its cabinet (the Media table's external cabinet
   beside the database). */
ZU_API int ZUUniquify(void);
/* Ends the run. */
ZU_API int ZUClose(void);

#ifdef __cplusplus
}
#endif

#endif
