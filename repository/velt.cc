// Construct information model: definition, binding and the fixed records of a new construct
// database.
#include "velt.h"

#include <cstring>

#include "preload.h"

// Holds one set of handles at a time: a later define or bind overwrites the members in place, so
// the handles belong to the database passed last. The writes are plain assignments without a lock.
VeltModel ConstructModel;

namespace {

// Each row gives a name, an inverse name, slots, an indexed flag and the member that receives the
// handle. A null inverse marks an entity; a relation has an inverse and leaves both numbers 0,
// since they are not used for it. The string is what the database knows and the member is only the
// C++ side, so the two may differ: "opensI/O" goes to opensIO, as a slash can't stand in an
// identifier. Renaming a string makes velt_bind_model() ask for the new name, which a database
// defined under the old one does not have.
const VeltModelStep kSteps[] = {
    {"Construct", nullptr, 8, 0, &VeltModel::Construct},
    {"ConstructType", nullptr, 10, 0, &VeltModel::ConstructType},
    {"FileCode", nullptr, 2, 1, &VeltModel::FileCode},
    {"FileType", nullptr, 30, 1, &VeltModel::FileType},
    {"LastCode", nullptr, 2, 0, &VeltModel::LastCode},
    {"LineNo", nullptr, 2, 0, &VeltModel::LineNo},
    {"SourceFile", nullptr, 4, 1, &VeltModel::SourceFile},
    {"Tag", nullptr, 6, 1, &VeltModel::Tag},
    {"appearsAs", "appearsAt", 0, 0, &VeltModel::appearsAs},
    {"contains", "isContainedIn", 0, 0, &VeltModel::contains},
    {"hasInstances", "isInstanceOf", 0, 0, &VeltModel::hasInstances},
    {"hasNext", "hasPrior", 0, 0, &VeltModel::hasNext},
    {"identifies", "isIdentifiedAs", 0, 0, &VeltModel::identifies},
    {"isGranted", "isGrantedTo", 0, 0, &VeltModel::isGranted},
    {"hasCollection", "isCollectedBy", 0, 0, &VeltModel::hasCollection},
    {"hasRelated", "belongsTo", 0, 0, &VeltModel::hasRelated},
    {"BMSMapset", nullptr, 6, 0, &VeltModel::BMSMapset},
    {"UnqualifiedBMSMapset", nullptr, 5, 1, &VeltModel::UnqualifiedBMSMapset},
    {"BMSMap", nullptr, 15, 0, &VeltModel::BMSMap},
    {"UnqualifiedBMSMap", nullptr, 5, 1, &VeltModel::UnqualifiedBMSMap},
    {"BMSField", nullptr, 4, 0, &VeltModel::BMSField},
    {"UnqualifiedBMSField", nullptr, 4, 1, &VeltModel::UnqualifiedBMSField},
    {"hasSymbolicField", "isSymbolicFieldFor", 0, 0, &VeltModel::hasSymbolicField},
    {"hasSymbolicBuffer", "isSymbolicBufferFor", 0, 0, &VeltModel::hasSymbolicBuffer},
    {"CICSTable", nullptr, 10, 1, &VeltModel::CICSTable},
    {"CICSTransaction", nullptr, 4, 1, &VeltModel::CICSTransaction},
    {"FCTDDName", nullptr, 10, 1, &VeltModel::FCTDDName},
    {"isInvokedBy", "invokes", 0, 0, &VeltModel::isInvokedBy},
    {"Program", nullptr, 40, 0, &VeltModel::Program},
    {"ProgramCode", nullptr, 2, 1, &VeltModel::ProgramCode},
    {"UnqualifiedProgram", nullptr, 2, 1, &VeltModel::UnqualifiedProgram},
    {"ConditionalValue", nullptr, 8, 0, &VeltModel::ConditionalValue},
    {"DataField", nullptr, 10, 0, &VeltModel::DataField},
    {"Literal", nullptr, 4, 1, &VeltModel::Literal},
    {"MnemonicName", nullptr, 4, 0, &VeltModel::MnemonicName},
    {"SystemVariable", nullptr, 6, 1, &VeltModel::SystemVariable},
    {"UnqualifiedConditionalValue", nullptr, 4, 1, &VeltModel::UnqualifiedConditionalValue},
    {"UnqualifiedDataField", nullptr, 4, 1, &VeltModel::UnqualifiedDataField},
    {"FileDescription", nullptr, 8, 0, &VeltModel::FileDescription},
    {"Entry", nullptr, 2, 1, &VeltModel::Entry},
    {"Paragraph", nullptr, 6, 0, &VeltModel::Paragraph},
    {"Section", nullptr, 4, 0, &VeltModel::Section},
    {"SectionCode", nullptr, 4, 1, &VeltModel::SectionCode},
    {"Text", nullptr, 2, 1, &VeltModel::Text},
    {"replace", "isReplaceFor", 0, 0, &VeltModel::replace},
    {"replaceBy", "isReplaceByFor", 0, 0, &VeltModel::replaceBy},
    {"declares", "isDeclaredBy", 0, 0, &VeltModel::declares},
    {"has88Level", "is88LevelOf", 0, 0, &VeltModel::has88Level},
    {"hasMember", "isMemberOf", 0, 0, &VeltModel::hasMember},
    {"hasRecord", "isRecordOf", 0, 0, &VeltModel::hasRecord},
    {"indexes", "isIndexedBy", 0, 0, &VeltModel::indexes},
    {"isAscendingKeyOf", "hasAscendingKey", 0, 0, &VeltModel::isAscendingKeyOf},
    {"isDescendingKeyOf", "hasDescendingKey", 0, 0, &VeltModel::isDescendingKeyOf},
    {"isOccursDependingOf", "occursDependingOn", 0, 0, &VeltModel::isOccursDependingOf},
    {"isRedefinedBy", "redefines", 0, 0, &VeltModel::isRedefinedBy},
    {"isRenamedBy", "renames", 0, 0, &VeltModel::isRenamedBy},
    {"isRenamedThruBy", "renamesThru", 0, 0, &VeltModel::isRenamedThruBy},
    {"isValueOf", "hasValue", 0, 0, &VeltModel::isValueOf},
    {"modifies", "isModifiedBy", 0, 0, &VeltModel::modifies},
    {"references", "isReferencedBy", 0, 0, &VeltModel::references},
    {"isExpandedTo", "isExpandedFrom", 0, 0, &VeltModel::isExpandedTo},
    {"skipsTo", "isSkippedToFrom", 0, 0, &VeltModel::skipsTo},
    {"assigns", "isAssignedTo", 0, 0, &VeltModel::assigns},
    {"closes", "isClosedBy", 0, 0, &VeltModel::closes},
    {"defines", "isDefinedBy", 0, 0, &VeltModel::defines},
    {"opensInput", "isOpenedInputBy", 0, 0, &VeltModel::opensInput},
    {"opensI/O", "isOpenedI/OBy", 0, 0, &VeltModel::opensIO},
    {"opensOutput", "isOpenedOutputBy", 0, 0, &VeltModel::opensOutput},
    {"reads", "isReadBy", 0, 0, &VeltModel::reads},
    {"updates", "isUpdatedBy", 0, 0, &VeltModel::updates},
    {"isCalledBy", "calls", 0, 0, &VeltModel::isCalledBy},
    {"isIncludedBy", "includes", 0, 0, &VeltModel::isIncludedBy},
    {"isLinkedToBy", "linksTo", 0, 0, &VeltModel::isLinkedToBy},
    {"isReturnedToBy", "returnsTo", 0, 0, &VeltModel::isReturnedToBy},
    {"isTransferredToBy", "transfersTo", 0, 0, &VeltModel::isTransferredToBy},
    {"receives", "isReceivedBy", 0, 0, &VeltModel::receives},
    {"sends", "isSentBy", 0, 0, &VeltModel::sends},
    {"hasDeadCode", "isDeadCodeFor", 0, 0, &VeltModel::hasDeadCode},
    {"hasDeadData", "isDeadDataFor", 0, 0, &VeltModel::hasDeadData},
    {"condGoesTo", "condGoesToFrom", 0, 0, &VeltModel::condGoesTo},
    {"condPerforms", "condPerformedFrom", 0, 0, &VeltModel::condPerforms},
    {"condPerformsThruEnd", "condPerformedThruEnd", 0, 0, &VeltModel::condPerformsThruEnd},
    {"condPerformsThruStart", "condPerformedThruStart", 0, 0, &VeltModel::condPerformsThruStart},
    {"fallsThru", "isFallenThruFrom", 0, 0, &VeltModel::fallsThru},
    {"goesTo", "goesToFrom", 0, 0, &VeltModel::goesTo},
    {"performs", "performedFrom", 0, 0, &VeltModel::performs},
    {"performsThruEnd", "performedThruEnd", 0, 0, &VeltModel::performsThruEnd},
    {"performsThruStart", "performedThruStart", 0, 0, &VeltModel::performsThruStart},
    {"scopeEndsAt", "isScopeEndOf", 0, 0, &VeltModel::scopeEndsAt},
    {"ConditionCode", nullptr, 2, 0, &VeltModel::ConditionCode},
    {"JobSchedule", nullptr, 10, 1, &VeltModel::JobSchedule},
    {"JobTime", nullptr, 2, 0, &VeltModel::JobTime},
    {"Predecessor", nullptr, 3, 0, &VeltModel::Predecessor},
    {"ScheduleCode", nullptr, 2, 1, &VeltModel::ScheduleCode},
    {"ScheduleEntry", nullptr, 4, 0, &VeltModel::ScheduleEntry},
    {"dependingOn", "isDependingOf", 0, 0, &VeltModel::dependingOn},
    {"endsAt", "endedAt", 0, 0, &VeltModel::endsAt},
    {"hasPredecessor", "isPredecessorTo", 0, 0, &VeltModel::hasPredecessor},
    {"isExecutedBy", "executes", 0, 0, &VeltModel::isExecutedBy},
    {"startsAt", "startedAt", 0, 0, &VeltModel::startsAt},
    {"Dataset", nullptr, 6, 1, &VeltModel::Dataset},
    {"DatasetAlias", nullptr, 4, 1, &VeltModel::DatasetAlias},
    {"JCLDDName", nullptr, 4, 0, &VeltModel::JCLDDName},
    {"JCLJob", nullptr, 10, 0, &VeltModel::JCLJob},
    {"JCLStep", nullptr, 8, 0, &VeltModel::JCLStep},
    {"JCLParameter", nullptr, 2, 0, &VeltModel::JCLParameter},
    {"JCLProcedure", nullptr, 10, 0, &VeltModel::JCLProcedure},
    {"JobCode", nullptr, 2, 1, &VeltModel::JobCode},
    {"ProgramAlias", nullptr, 2, 1, &VeltModel::ProgramAlias},
    {"UnqualifiedJCLJob", nullptr, 2, 1, &VeltModel::UnqualifiedJCLJob},
    {"UnqualifiedJCLProcedure", nullptr, 2, 1, &VeltModel::UnqualifiedJCLProcedure},
    {"OSUtility", nullptr, 6, 1, &VeltModel::OSUtility},
    {"Symbol", nullptr, 2, 0, &VeltModel::Symbol},
    {"designates", "isDesignatedBy", 0, 0, &VeltModel::designates},
    {"hasConcatenated", "isConcatenationOf", 0, 0, &VeltModel::hasConcatenated},
    {"hasSymbolic", "isSymbolicFor", 0, 0, &VeltModel::hasSymbolic},
    {"hasUnresolved", "resolvesTo", 0, 0, &VeltModel::hasUnresolved},
    {"passes", "passedBy", 0, 0, &VeltModel::passes},
    {"usesJobLib", "isJobLibFor", 0, 0, &VeltModel::usesJobLib},
    {"usesStepLib", "isStepLibFor", 0, 0, &VeltModel::usesStepLib},
    {"DB2Alias", nullptr, 4, 0, &VeltModel::DB2Alias},
    {"DB2Column", nullptr, 6, 0, &VeltModel::DB2Column},
    {"DB2Index", nullptr, 2, 0, &VeltModel::DB2Index},
    {"DB2Owner", nullptr, 4, 1, &VeltModel::DB2Owner},
    {"DB2Synonym", nullptr, 2, 0, &VeltModel::DB2Synonym},
    {"DB2Table", nullptr, 10, 0, &VeltModel::DB2Table},
    {"DB2View", nullptr, 10, 0, &VeltModel::DB2View},
    {"UnqualifiedDB2Column", nullptr, 3, 1, &VeltModel::UnqualifiedDB2Column},
    {"UnqualifiedDB2Table", nullptr, 2, 1, &VeltModel::UnqualifiedDB2Table},
    {"UnqualifiedDB2View", nullptr, 2, 1, &VeltModel::UnqualifiedDB2View},
    {"alters", "isAlteredBy", 0, 0, &VeltModel::alters},
    {"creates", "isCreatedBy", 0, 0, &VeltModel::creates},
    {"deletes", "isDeletedBy", 0, 0, &VeltModel::deletes},
    {"drops", "isDroppedBy", 0, 0, &VeltModel::drops},
    {"inserts", "isInsertedBy", 0, 0, &VeltModel::inserts},
    {"isKeyedBy", "isKeyFor", 0, 0, &VeltModel::isKeyedBy},
    {"owns", "isOwnedBy", 0, 0, &VeltModel::owns},
    {"refersTo", "isReferedToBy", 0, 0, &VeltModel::refersTo},
    {"represents", "isRepresentedBy", 0, 0, &VeltModel::represents},
    {"selects", "isSelectedBy", 0, 0, &VeltModel::selects},
    {"IMSField", nullptr, 3, 0, &VeltModel::IMSField},
    {"IMSSegment", nullptr, 6, 0, &VeltModel::IMSSegment},
    {"IMSDbd", nullptr, 7, 0, &VeltModel::IMSDbd},
    {"UnqualifiedIMSField", nullptr, 2, 1, &VeltModel::UnqualifiedIMSField},
    {"UnqualifiedIMSSegment", nullptr, 2, 1, &VeltModel::UnqualifiedIMSSegment},
    {"UnqualifiedIMSDbd", nullptr, 2, 1, &VeltModel::UnqualifiedIMSDbd},
    {"UnqualifiedIMSXDField", nullptr, 2, 1, &VeltModel::UnqualifiedIMSXDField},
    {"IMSXDField", nullptr, 2, 0, &VeltModel::IMSXDField},
    {"hasSearchFields", "isSearchFieldFor", 0, 0, &VeltModel::hasSearchFields},
    {"MFSDev", nullptr, 6, 0, &VeltModel::MFSDev},
    {"MFSDfld", nullptr, 5, 0, &VeltModel::MFSDfld},
    {"MFSDifDof", nullptr, 8, 0, &VeltModel::MFSDifDof},
    {"MFSMfld", nullptr, 5, 0, &VeltModel::MFSMfld},
    {"MFSMidMod", nullptr, 8, 0, &VeltModel::MFSMidMod},
    {"UnqualifiedMFSDfld", nullptr, 4, 1, &VeltModel::UnqualifiedMFSDfld},
    {"UnqualifiedMFSDifDof", nullptr, 2, 1, &VeltModel::UnqualifiedMFSDifDof},
    {"UnqualifiedMFSMfld", nullptr, 4, 1, &VeltModel::UnqualifiedMFSMfld},
    {"UnqualifiedMFSMidMod", nullptr, 2, 1, &VeltModel::UnqualifiedMFSMidMod},
    {"isDeviceTypeOf", "hasDeviceType", 0, 0, &VeltModel::isDeviceTypeOf},
    {"logicallyRepresents", "isLogicallyRepresentedAs", 0, 0, &VeltModel::logicallyRepresents},
    {"maps", "isMappedTo", 0, 0, &VeltModel::maps},
    {"IMSPcb", nullptr, 4, 0, &VeltModel::IMSPcb},
    {"UnqualifiedIMSPcb", nullptr, 2, 1, &VeltModel::UnqualifiedIMSPcb},
    {"hasPSB", "isPSBOf", 0, 0, &VeltModel::hasPSB},
    {"hasViews", "isViewOf", 0, 0, &VeltModel::hasViews},
    {"SystemInfo", nullptr, 4, 1, &VeltModel::SystemInfo},
    {"UnresolvedObject", nullptr, 4, 1, &VeltModel::UnresolvedObject},
    {"are", "isA", 0, 0, &VeltModel::are},
};

constexpr size_t kStepCount = sizeof kSteps / sizeof kSteps[0];
// Adding or dropping a row stops the build until this number is changed too, so the model can't
// change size unnoticed. It checks the count only: a row entered twice in place of another would
// still pass.
static_assert(kStepCount == 168);

// Required handles are all handles but the optional ones.
int all_required_bound() {
  // The handle is tested before the name, so the string comparisons run only for a null one. The
  // first required handle that is null decides the result; which one it was is not reported.
  for (const VeltModelStep &s : kSteps)
    if (!(ConstructModel.*s.handle) && !velt_optional_type(s.name)) return 0;
  return 1;
}

}  // namespace

// Gives out the table itself, not a copy: it is constant, lives as long as the program and must
// not be freed. A caller that doesn't need the number of rows may pass a null count.
const VeltModelStep *velt_model_steps(size_t *count) {
  if (count) *count = kStepCount;
  // No closing row marks the end, so a caller that walks the table has to stop at the count.
  return kSteps;
}

int velt_optional_type(const char *name) {
  // Whole names are compared, case included, which is why "replace" does not cover "replaceBy" and
  // both are listed. A null name is not optional and gives 0. Since these three may be missing
  // from a model that was accepted, code using Text, replace or replaceBy has to test the handle
  // first.
  return name && (strcmp(name, "Text") == 0 || strcmp(name, "replace") == 0 ||
                  strcmp(name, "replaceBy") == 0);
}

// Returns 1 only when the counters, the required handles and the fixed records all succeed.
// Nothing is undone here on a 0: what was defined or stored up to then is left to the caller, and
// ConstructModel keeps the handles it was given.
int velt_define_model(DB_HANDLE *db) {
  // The inverse picks the call: {"FileType", nullptr, 30, 1} becomes db_defentity(db, "FileType",
  // 30, 1), while {"contains", "isContainedIn", 0, 0} becomes db_defrel(db, "contains",
  // "isContainedIn"). A relation pair yields one handle, kept under its forward name. A null
  // result does not stop the loop; it is found by all_required_bound() once all rows have been
  // tried.
  for (const VeltModelStep &s : kSteps)
    ConstructModel.*s.handle = s.inverse ? db_defrel(db, s.name, s.inverse)
                                         : db_defentity(db, s.name, s.slots, s.indexed);
  // The counters from which the construct store draws source-file and program codes.
  const uint8_t zero[2] = {0, 0};
  // Both counters are LastCode records told apart by their key, so they can be stored only after
  // the loop has set that handle. Two zero bytes read as 0 in either byte order.
  if (!db_store(db, ConstructModel.LastCode, "SourceFile", zero, 2)) return 0;
  if (!db_store(db, ConstructModel.LastCode, "Program", zero, 2)) return 0;
  if (!all_required_bound()) return 0;
  // Comes last because the fixed records are stored through handles that have just been checked.
  return velt_create_fixed_records(db);
}

// Matches by name alone: slots, the indexed flag and the inverse name are not compared with what
// the database holds. A result of 1 thus says that the required names were found, not that their
// definitions equal the table's.
int velt_bind_model(DB_HANDLE *db) {
  // Leaves before the loop, so a null database does not disturb handles from an earlier call.
  if (!db) return 0;
  // Every member is assigned, optional ones too, so no handle of a previously bound database
  // survives under a name that this one lacks.
  for (const VeltModelStep &s : kSteps) ConstructModel.*s.handle = db_gettype(db, s.name);
  return all_required_bound();
}

// Needs ConstructModel.SystemInfo to be set already, as it is when velt_define_model() calls this
// at its end.
int velt_create_fixed_records(DB_HANDLE *db) {
  if (!db) return 0;
  int stored = 0;
  // A key that fails to store does not end the loop; the other keys are still tried and only the
  // successes are counted.
  for (const char *key : {"UNKNOWN", "UNREFERENCED", "MISSINGCOMPONENT"})
    if (db_store(db, ConstructModel.SystemInfo, key, nullptr, 0)) ++stored;
  // Runs whatever the count above came to, so preloading is attempted even if some of the three
  // keys failed.
  int preloaded = preload_records(db);
  // Either condition is enough. With two keys stored, a preload result of 1 still gives 1, while
  // any other result gives 0; with all three stored the preload result no longer matters.
  return preloaded == 1 || stored == 3 ? 1 : 0;
}
