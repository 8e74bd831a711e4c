// Every fixed text the filter writes to its log, in one place. CUPS reads
// the prefixes: "DEBUG:" lines are traces, "INFO:" lines are shown to the
// user, "WARNING:" and "ERROR:" lines are problems. The bracketed tags name
// the model whose firmware team asked for the trace; the printer's support
// tools match these texts as they are, odd spacing and spelling included.
#pragma once

namespace msg {

// Start-up: the arguments, the job's options and the PPD.
inline constexpr char kUsage[] = "Usage: %s job-id user title copies options [file]\n";
inline constexpr char kVersion[] = "raster2jbig %s\n";
inline constexpr char kHelp[] =
    "\n"
    "The CUPS filter for ZEBU LP5200 series printers. CUPS runs it as the last\n"
    "filter of a queue made from its PPD: it reads 8-bit gray CUPS raster from\n"
    "FILE or standard input and writes the printer's command stream to standard\n"
    "output. See raster2jbig(8).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the version\n";
inline constexpr char kBadJobId[] =
    "ERROR: job id \"%s\" is not a number from 1 to 2147483647; refusing to print it\n";
inline constexpr char kCannotOpenRaster[] = "ERROR: Cannot open the raster file %s: %s\n";
inline constexpr char kIllegalOption[] = "DEBUG:[ZEBU-LP5200]illegal option.return 0\n";
inline constexpr char kNoPpd[] =
    "WARNING: Cannot read the PPD file \"%s\"; printing with the driver's defaults, the job's options are "
    "not applied\n";
inline constexpr char kNoPpdVariable[] =
    "WARNING: No PPD file given (PPD is not set); printing with the driver's defaults, the job's options "
    "are not applied\n";
inline constexpr char kMediaTypeAbsent[] = "DEBUG:[ZEBU-LP5200]media_type=##\n";
inline constexpr char kMediaTypeOther[] = "DEBUG:[ZEBU-LP5200]media_type =%s\n";
inline constexpr char kMediaType[] = "DEBUG:[ZEBU-LP5200]media_type=%s\n";
inline constexpr char kPageSize[] = "DEBUG:[ZEBU-LP5200]pageSize =%s\n";
inline constexpr char kPageSizeAbsent[] =
    "DEBUG:[ZEBU-LP5200]pageSize =NULL, no page size marked, using the default A4\n";
inline constexpr char kInputSlot[] = "DEBUG:[ZEBU-LP5200]InputSlot =%s\n";
inline constexpr char kIsInputSlot[] = "DEBUG:[ZEBU-LP5200]isInputSlot =%d\n";
inline constexpr char kInputSlotAbsent[] = "DEBUG:[ZEBU-LP5200]InputSlot =NULL\n";
inline constexpr char kDuplex[] = "DEBUG:[ZEBU-LP5200]Duplex =%s\n";
inline constexpr char kDuplexAbsent[] = "DEBUG:[ZEBU-LP5200]Duplex =NULL\n";
inline constexpr char kCollateChoice[] = "DEBUG:[ZEBU-LP5200]collateChoice =%s\n";
inline constexpr char kCollateAbsent[] = "DEBUG:[ZEBU-LP5200]collateChoice = NULL\n";
inline constexpr char kCollate[] = "DEBUG:[ZEBU-LP5200]collate =%d\n";
inline constexpr char kScale[] = "DEBUG:[ZEBU-LP5200]ZEBUScale =%s and ratio = %f\n";
inline constexpr char kDarknessChoice[] = "DEBUG:[ZEBU-LP5300]imageDarkness =%s\n";
inline constexpr char kDarkness[] = "DEBUG:[ZEBU-LP5200]imageDarkness=%d, 0 = off ,1->5 = light->dark\n";
inline constexpr char kQualityChoice[] = "DEBUG:[ZEBU-LP5200]quality = %s\n";
inline constexpr char kQuality[] = "DEBUG:[ZEBU-LP5200]quality_type=%d, 0->600dpi, 1->1200*600dpi\n";
inline constexpr char kCopiesNotNumber[] = "WARNING: copies \"%s\" is not a plain number; asking for %d\n";
inline constexpr char kCopiesOutOfRange[] = "WARNING: copies \"%s\" is outside 1 to %d; asking for %d\n";
inline constexpr char kJobLocked[] =
    "ERROR: Job %s is already being printed by another filter in %s; leaving its pages alone\n";

// The page loop.
inline constexpr char kRasterSize[] = "DEBUG: raster image width =%d  height = %d\n";
inline constexpr char kOtherResolution[] =
    "DEBUG: page %d: its raster header names %u x %u dpi; it is printed at %s dpi, the job's Quality\n";
inline constexpr char kUnsupportedSize[] = "ERROR: Unsupported page size %u x %u pixels\n";
inline constexpr char kPaperSizeTrace[] = "w=%d h=%d\n";
inline constexpr char kPaperSizeExtract[] = "[KX7100] paperSizeExtract = %s\n";
inline constexpr char kNoPageMemory[] = "DEBUG: failed to locate temp image memory size=%u\n";
inline constexpr char kShortPage[] =
    "WARNING: The raster data of page %d ends after %d of %d rows; the rest of the page is left white\n";
inline constexpr char kCannotCreatePageFile[] = "ERROR: Cannot create the page file %s\n";
inline constexpr char kRenameError[] = "DEBUG:[ZEBU-LP5200]-----rename error!!!!!!!!!!!!\n";
inline constexpr char kCannotRename[] = "ERROR: Cannot rename the page file %s to %s: %s\n";
inline constexpr char kRenameOk[] = "DEBUG:[ZEBU-LP5200]-----rename ok endName==%s\n";
inline constexpr char kDamagedRaster[] = "ERROR: The raster data is damaged after page %d; cancelling the job\n";
inline constexpr char kRasterIdle[] = "ERROR: No raster data came for %d seconds after page %d; cancelling the job\n";
inline constexpr char kTotalPages[] = "DEBUG: total page number =  %d ========================\n";
inline constexpr char kNoBlankPage[] = "ERROR: Could not make the blank back page\n";
inline constexpr char kCollateCopy[] = "DEBUG:[ZEBU-LP5200]collate copy %d of %d\n";
inline constexpr char kPageAccounting[] = "PAGE: %d %d\n";

// Scaling and screening.
inline constexpr char kZoomCopy[] =
    "DEBUG:[ZEBU-LP5200]:scale ratio = %f, and memcpy srcimage  ================================\n";
inline constexpr char kZoomScale[] =
    "DEBUG:[ZEBU-LP5200]:scale ratio = %f ,zoom size : dstwidth=%d ,distheight=%d  "
    "================================\n";
inline constexpr char kZoomNoMemory[] = "DEBUG:[ZEBU-LP5200]:allocate zoom page image memory failed\n";
inline constexpr char kGammaValue[] = "DEBUG:[ZEBU-LP5300]---curGammaVal=%.2f;\n";
inline constexpr char kHalftoneFree[] = "DEBUG:[ZEBU-LP5300]==free=Halftone;\n";
inline constexpr char kHalftoneNoMemory[] = "DEBUG: failed to locate memory for halftone line and dstImage .\n";

// Page files.
inline constexpr char kCannotWritePageFile[] = "ERROR: Cannot write page file %s: %s\n";
inline constexpr char kPageFileBadSize[] = "ERROR: Cannot write page file %s: page size %lldx%llu\n";
inline constexpr char kBlankPage[] = "DEBUG:[ZEBU-LP5500]createBlankPage ----filename===%s ;\n";
inline constexpr char kBlankPageFailed[] = "ERROR: Cannot make blank page %s of %dx%d pixels\n";

// Commands, queries and the cancel.
inline constexpr char kSendCmd[] = "DEBUG:[ZEBU-LP5200] sned cmd = %s\n";
inline constexpr char kSideChannelAbsent[] =
    "DEBUG: the side channel did not answer %d drains in a row; no more drains for this job\n";
inline constexpr char kSendStatus[] = "DEBUG:[ZEBU-LP5200]send command:%s ,and send status = %d\n";
inline constexpr char kBytesStatus[] = "DEBUG:[ZEBU-LP5200]bytes_status= %d\n";
inline constexpr char kNoAnswer[] = "DEBUG:[ZEBU-LP5200]send cmd = %s, mInc=%d;return 0;\n";
inline constexpr char kAnswer[] = "DEBUG:[ZEBU-LP5200]send cmd=%s ,original response =%s,responseCode=%s\n";
inline constexpr char kCancelJobResult[] = "[ZEBU-LP5200]cupsCancelJob int = %d\n";
inline constexpr char kCancelJobError[] = "[ZEBU-LP5200]cupsCancelJoblasterror = %s\n";
inline constexpr char kPrinterLost[] = "ERROR: Lost the connection to the printer; ending the job\n";
inline constexpr char kPrinterStopped[] = "ERROR: The printer reports an error it cannot recover from by itself\n";
inline constexpr char kPrinterSilent[] = "ERROR: The printer does not answer %s\n";

// Job and page headers.
inline constexpr char kJobHeaderBanner[] = "DEBUG:************ send job header*************************\n\n";
inline constexpr char kCopies[] = "DEBUG:[ZEBU-LP5200]##copies=%s\n";
inline constexpr char kJobHeaderInfo[] = "DEBUG:[ZEBU-LP5200]send job header info : %s \n";
inline constexpr char kPageHeaderBanner[] = "DEBUG:************ send page header*************************\n\n";
inline constexpr char kCustomSize[] = "DEBUG:[ZEBU-LP5200]MediaSize=na_customsize_%dx%dmm;\n";
inline constexpr char kPageHeaderInfo[] = "DEBUG:[ZEBU-LP5200]send page header info : %s \n";

// Page data.
inline constexpr char kSendOnePage[] = "DEBUG:[ZEBU-LP5500]sendOnePage ----filename===%s ;\n";
inline constexpr char kPageFileMissing[] = "DEBUG:[ZEBU-LP5500]main thread cannot open jbg file;continue\n";
inline constexpr char kPageFileWaitOver[] = "DEBUG:[ZEBU-LP5500]gave up waiting for jbg file after %d checks\n";
inline constexpr char kPageFileThere[] = "DEBUG:[ZEBU-LP5500]main thread can open jbg file ;\n";
inline constexpr char kStartSendPage[] = "DEBUG:[ZEBU-LP5200]start to send page : %s\n";
inline constexpr char kCannotOpenPageFile[] =
    "DEBUG:[ZEBU-LP5200]can not open file %s, goto loopendPage and CancelJob;\n";
inline constexpr char kPageNotSent[] = "ERROR: Page %d could not be sent: its page file %s cannot be read\n";
inline constexpr char kReadSize[] = "DEBUG:[ZEBU-LP5400]read jbig file and readsize = %d\n";
inline constexpr char kDrainTimeout[] = "DEBUG:[ZEBU-LP5400] write data to stdout time out \n";
inline constexpr char kDrainIoError[] = "DEBUG:[ZEBU-LP5400] write data to stdout IO Error \n";
inline constexpr char kDrainNoResponse[] = "DEBUG:[ZEBU-LP5400] write data to stdout no response \n";

// Progress for the user, in English and Chinese (see Language).
struct Info {
  const char* english;
  const char* chinese;
};
inline constexpr Info kInfoPageConverted = {"INFO:Finished page %d data transformation\n",
                                            "INFO:完成第%d页的数据转换\n"};
inline constexpr Info kInfoSendingPage = {"INFO: Start to send page(%d) data\n", "INFO:开始发送第%d页的数据\n"};
inline constexpr Info kInfoJobSent = {
    "INFO: Finish sending all job data.And waiting for printer to finish the job.\n",
    "INFO:打印数据已完成发送，等待打印机打印完成\n"};
inline constexpr Info kInfoCancelled = {"INFO:Job Cancelled\n", "INFO:任务已取消\n"};

}  // namespace msg
