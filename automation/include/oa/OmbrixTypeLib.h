// The shared type library of the automation objects: its identity, the interface identifiers every
// object of the model uses, loading and registration.
//
// The library is the JSON description typelib/Ombrix.tlb.json that the build ships as "Ombrix.tlb";
// it is registered in the registration store under its library id, version 3.0, locale 0, and loaded
// from there each time a model object is made, so an unregistered library makes every object fail.
#pragma once

#include <string>
#include <vector>

#include "plat/automation/TypeLib.h"

namespace oa {

inline constexpr vx::Guid kOmbrixLibId = vx::Guid::Parse("{3DC6CED6-CFF7-448E-B50D-78A2F5F072AB}");
inline constexpr uint16_t kOmbrixLibMajor = 3;
inline constexpr uint16_t kOmbrixLibMinor = 0;
inline constexpr uint32_t kOmbrixLibLcid = 0;

// The interfaces of the library (the C++ interfaces of the model objects take their IID from here).
inline constexpr vx::Guid IID_IOmbrix = vx::Guid::Parse("{CC4DFE61-D7FC-4871-8DFB-8F9686CA14BC}");
inline constexpr vx::Guid IID_ILog = vx::Guid::Parse("{474B05CB-F2DC-4A4D-978F-B543AF2F9406}");
inline constexpr vx::Guid IID_ILogEvents = vx::Guid::Parse("{B2077F52-4E22-4A6E-9055-1BE6DE830661}");
inline constexpr vx::Guid IID_ILogEntry = vx::Guid::Parse("{5CA2DCA7-F2B4-4610-AA60-D97CF896D0FB}");
inline constexpr vx::Guid IID_IRequest = vx::Guid::Parse("{8A9B7BDD-8510-4025-80D0-E69914881EF1}");
inline constexpr vx::Guid IID_IResponse = vx::Guid::Parse("{7C480C46-F340-4922-8DF3-D5C1DF51A2E2}");
inline constexpr vx::Guid IID_IResponseContent = vx::Guid::Parse("{6A4FD150-D026-4048-B9BE-AC349E596314}");
inline constexpr vx::Guid IID_ICacheInfo = vx::Guid::Parse("{2E97CB19-CA09-4EC8-A2E4-624DC51C6716}");
inline constexpr vx::Guid IID_INameValue = vx::Guid::Parse("{52CA0CB5-4FF6-4951-BE40-066A928B0836}");
inline constexpr vx::Guid IID_INameValues = vx::Guid::Parse("{FA2F39E7-6715-48EC-94D8-72F9425FD02F}");
inline constexpr vx::Guid IID_IPostParam = vx::Guid::Parse("{6E25119F-8FF8-4080-A3F5-B60284E73E65}");
inline constexpr vx::Guid IID_IPostParams = vx::Guid::Parse("{D4F9D9FB-658A-46B0-AE78-2BB0D81038C2}");
inline constexpr vx::Guid IID_ISetCookie = vx::Guid::Parse("{93FC48EB-0141-41E2-8D38-9F1FA951336F}");
inline constexpr vx::Guid IID_ISetCookies = vx::Guid::Parse("{5383E103-9F0E-49F4-9270-2193D6AF1CC0}");
inline constexpr vx::Guid IID_ITimingInfo = vx::Guid::Parse("{DB079091-24CE-4262-AA79-36431504606C}");
inline constexpr vx::Guid IID_ITimingInfos = vx::Guid::Parse("{7F35D33F-72F9-4D2E-8381-B948C0C7EBE1}");
inline constexpr vx::Guid IID_ISummary = vx::Guid::Parse("{038334F0-ED29-411A-B4EA-828534D79E8F}");
inline constexpr vx::Guid IID_ISummaryResult = vx::Guid::Parse("{B7DA287B-88A4-448F-9064-1BABDBB3E9CB}");
inline constexpr vx::Guid IID_ISummaryResults = vx::Guid::Parse("{4DDA3021-DF7E-4F72-891C-0F6510E4487C}");
inline constexpr vx::Guid IID_ILogEntryGroup = vx::Guid::Parse("{E7D6E76C-7E3F-4FE4-985B-25DBF1FD4AA0}");
inline constexpr vx::Guid IID_ILogEntryGroups = vx::Guid::Parse("{31BBFAAD-E0AA-468D-9EEE-940B5EC0799D}");

// The fixed dispids of the log's events.
inline constexpr plat::DispId kDispIdOnNewEntry = 201;
inline constexpr plat::DispId kDispIdOnUpdateEntry = 202;

// The registered library (LIBID above, 3.0, locale 0), looked up anew at every call. Raises
// plat::EOleError with the look-up's code (TYPE_E_LIBNOTREGISTERED when it is not registered).
vx::Ref<plat::ITypeLib> LoadOmbrixTypeLib();
// Registers the library file at path (the shipped "Ombrix.tlb"); returns the result code.
plat::HResult RegisterOmbrixTypeLib(const std::string& path);
plat::HResult UnregisterOmbrixTypeLib();
// The shared library is registered by every program whose objects it describes (the stand-alone
// program and the browser add-on) and stays while one of them is registered. Removes its
// registration, its keys whole, when the registered file is one of ours (the same file, however its
// path is spelled) and none of the classes named by otherUsers (ProgIDs) is registered any more.
plat::HResult UnregisterOmbrixTypeLibUnlessUsed(const std::vector<std::string>& ours,
                                                const std::vector<std::string>& otherUsers);

}  // namespace oa
