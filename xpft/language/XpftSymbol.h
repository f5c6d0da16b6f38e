// Lexical symbol codes of XPFT source text. Keyword symbols are the slots
// of the keyword table; the codes are stable (tests and error positions
// rely on them).
#pragma once

namespace xpft {

enum Symbol : int {
  kSymNone = 0,
  kSymC = 1,
  kSymX = 2,
  kSymD = 3,
  kSymN = 4,
  kSymV = 5,
  kSymG = 6,
  kSymIF = 7,
  kSymFI = 8,
  kSymTHEN = 9,
  kSymELSE = 10,
  kSymOR = 11,
  kSymAND = 12,
  kSymNOT = 13,
  kSymMFN = 14,
  kSymMPL = 15,
  kSymMPU = 16,
  kSymMHL = 17,
  kSymMHU = 18,
  kSymMDL = 19,
  kSymMDU = 20,
  kSymF = 21,
  kSymS = 22,
  kSymFuncName = 23,  // function name: & and its name
  kSymFmtName = 24,  // format name: @ and its name
  kSymFmtNameDelimited = 25,  // format name between the bytes 0x1C and 0x1D
  kSymVER = 26,
  kSymGETENV = 27,
  kSymPUTENV = 28,
  kSymREF = 29,
  kSymA = 30,
  kSymP = 31,
  kSymRAVR = 32,
  kSymVAL = 33,
  kSymL = 34,
  kSymLR = 35,
  kSymPROC = 36,
  kSymSYSTEM = 37,
  kSymTRACE = 38,
  kSymMAXMFN = 39,
  kSymSECONDS = 40,
  kSymRSUM = 41,
  kSymRMIN = 42,
  kSymRMAX = 43,
  kSymFMT = 44,
  kSymLBracket = 45,  // [
  kSymRBracket = 46,  // ]
  kSymComma = 47,  // ,
  kSymSlash = 48,  // /
  kSymDot = 49,  // . (integer mode)
  kSymHash = 50,  // #
  kSymPercent = 51,  // %
  kSymLParen = 52,  // (
  kSymRParen = 53,  // )
  kSymCaret = 54,  // ^ (never returned)
  kSymStar = 55,  // *
  kSymPlus = 56,  // +
  kSymMinus = 57,  // -
  kSymColon = 58,  // :
  kSymSemicolon = 59,  // ;
  kSymAt = 60,  // @ (never returned)
  kSymEq = 61,  // =
  kSymNotEq = 62,  // <>
  kSymLt = 63,  // <
  kSymLtEq = 64,  // <=
  kSymGt = 65,  // >
  kSymGtEq = 66,  // >=
  kSymBlank = 67,  // blank (never returned)
  kSymUncondLit = 68,  // '...' or `...`
  kSymCondLit = 69,  // "..."
  kSymEscLit = 70,  // !d...d
  kSymInt = 71,  // an integer of 32 bits
  kSymEnd = 72,  // end of the text
  kSymSubfield = 73,  // ^ and its code
  kSymRepLit = 74,  // |...|
  kSymBigInt = 75,  // digits beyond 32 bits
  kSymReal = 76,  // a number with a point or an exponent
  kSymTextBlock = 77,  // <text>...</text>
  kSymNOCC = 78,
  kSymNPOST = 79,
  kSymIOCC = 80,
  kSymCONTINUE = 81,
  kSymBREAK = 82,
  kSymEXIT = 83,
  kSymSIZE = 84,
  kSymTYPE = 85,
  kSymTAG = 86,
  kSymMD5 = 87,
  kSymFILEMD5 = 88,
  kSymREGMATCH = 89,
  kSymFILENAME = 90,
  kSymFILEPATH = 91,
  kSymFILEEXT = 92,
  kSymARG = 93,
  kSymARGN = 94,
  kSymNEWREC = 95,
  kSymSAVE = 96,
  kSymDELETE = 97,
  kSymUPDMST = 98,
  kSymUPDIF = 99,
  kSymUPDALL = 100,
  kSymMSTNAME = 101,
  kSymDATE = 102,
  kSymDATETIME = 103,
  kSymDATEONLY = 104,
  kSymSELECT = 105,
  kSymCASE = 106,
  kSymELSECASE = 107,
  kSymENDSEL = 108,
  kSymINSTR = 109,
  kSymLEFT = 110,
  kSymDATEX = 111,
  kSymRIGHT = 112,
  kSymMID = 113,
  kSymCAT = 114,
  kSymREPLACE = 115,
  kSymREGREPLACE = 116,
  kSymLTRIM = 117,
  kSymRTRIM = 118,
  kSymTRIM = 119,
  kSymNEWLINE = 120,
  kSymLAST = 121,
  kSymNumVar = 122,  // E followed by a digit
  kSymStrVar = 123,  // S followed by a digit
  kSymWHILE = 124,
  kSymOCC = 125,
  kSymAssign = 126,  // :=
  kSymDB = 127,
  kSymSS = 128,
  kSymSRTCASE = 129,
  kSymSRTNOCASE = 130,
  kSymSRTNUM = 131,
  kSymSRTASC = 132,
  kSymSRTDESC = 133,
  kSymSORT = 134,
  kSymNPST = 135,
  kSymCITYPE = 136,
  kSymIdent = 137,  // a raw identifier (identifier mode)
};

// The keyword of each symbol slot (null where a slot holds none).
constexpr int kKeywordSlots = 138;
extern const char* const kKeywordTable[kKeywordSlots];

}  // namespace xpft
