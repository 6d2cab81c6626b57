/*
 * Maps a pin type tag to its name or to a new value object, and an errno code to an EInOutError
 * that is returned, not thrown.
 */
#include "engine/Values.h"

#include <cerrno>
#include <cstring>

namespace poloha {

const char* PinTypeName(TPinType t) {
    switch (t) {
        case TPinType::tpInteger: return "tpInteger";
        case TPinType::tpBoolean: return "tpBoolean";
        case TPinType::tpReal: return "tpReal";
        case TPinType::tpString: return "tpString";
        case TPinType::tpTPoint: return "tpTPoint";
        case TPinType::tpTScanImage: return "tpTScanImage";
        case TPinType::tpTColor: return "tpTColor";
    }
    // Reached only by a number outside 0..6 cast to the enum, such as 7.
    return "?";
}

std::unique_ptr<TValue> CreateValue(TPinType t) {
    switch (t) {
        case TPinType::tpInteger: return std::make_unique<TIntegerType>();
        case TPinType::tpBoolean: return std::make_unique<TBooleanType>();
        case TPinType::tpReal: return std::make_unique<TRealType>();
        case TPinType::tpTPoint: return std::make_unique<TPointType>();
        case TPinType::tpTScanImage: return std::make_unique<TScanImage>();
        case TPinType::tpTColor: return std::make_unique<TColorType>();
        // Strings have no value class here, so this tag ends in the null return, which ValueAs
        // answers with a pin error.
        case TPinType::tpString: break;
    }
    return nullptr;
}

// Pass errno as saved right after the failing call, since later library calls may change it. Codes
// that share a text stay distinguishable because e goes along unchanged.
EInOutError MakeInOutError(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS: return EInOutError("File access denied", e);
        case ENOSPC:
        case EDQUOT: return EInOutError("Disk full", e);
        case ENOENT: return EInOutError("File not found", e);
        default: return EInOutError("I/O error " + std::to_string(e) + " (" + std::strerror(e) + ")", e);
    }
}

}  // namespace poloha
