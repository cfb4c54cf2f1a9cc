// Construct information model: the entity types and relationship pairs of a construct database.
//
// velt_define_model defines the model in a new construct database (the definition order fixes
// the type ids), stores its fixed records and runs the preload; velt_bind_model looks the same
// names up in an existing one. Either fills ConstructModel, the process-wide handles through
// which loaders, the construct store and the report program name the types. The handles point
// into the database handle's type cache and are invalid once that database is closed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "recdb/recdb.h"

// One handle per entity type and per relationship pair (a pair under its first name). The
// pair "opensI/O" is held in the member opensIO.
struct VeltModel {
  DB_TYPE *Construct;
  DB_TYPE *ConstructType;
  DB_TYPE *FileCode;
  DB_TYPE *FileType;
  DB_TYPE *LastCode;
  DB_TYPE *LineNo;
  DB_TYPE *SourceFile;
  DB_TYPE *Tag;
  DB_TYPE *appearsAs;
  DB_TYPE *contains;
  DB_TYPE *hasInstances;
  DB_TYPE *hasNext;
  DB_TYPE *identifies;
  DB_TYPE *isGranted;
  DB_TYPE *hasCollection;
  DB_TYPE *hasRelated;
  DB_TYPE *BMSMapset;
  DB_TYPE *UnqualifiedBMSMapset;
  DB_TYPE *BMSMap;
  DB_TYPE *UnqualifiedBMSMap;
  DB_TYPE *BMSField;
  DB_TYPE *UnqualifiedBMSField;
  DB_TYPE *hasSymbolicField;
  DB_TYPE *hasSymbolicBuffer;
  DB_TYPE *CICSTable;
  DB_TYPE *CICSTransaction;
  DB_TYPE *FCTDDName;
  DB_TYPE *isInvokedBy;
  DB_TYPE *Program;
  DB_TYPE *ProgramCode;
  DB_TYPE *UnqualifiedProgram;
  DB_TYPE *ConditionalValue;
  DB_TYPE *DataField;
  DB_TYPE *Literal;
  DB_TYPE *MnemonicName;
  DB_TYPE *SystemVariable;
  DB_TYPE *UnqualifiedConditionalValue;
  DB_TYPE *UnqualifiedDataField;
  DB_TYPE *FileDescription;
  DB_TYPE *Entry;
  DB_TYPE *Paragraph;
  DB_TYPE *Section;
  DB_TYPE *SectionCode;
  DB_TYPE *Text;
  DB_TYPE *replace;
  DB_TYPE *replaceBy;
  DB_TYPE *declares;
  DB_TYPE *has88Level;
  DB_TYPE *hasMember;
  DB_TYPE *hasRecord;
  DB_TYPE *indexes;
  DB_TYPE *isAscendingKeyOf;
  DB_TYPE *isDescendingKeyOf;
  DB_TYPE *isOccursDependingOf;
  DB_TYPE *isRedefinedBy;
  DB_TYPE *isRenamedBy;
  DB_TYPE *isRenamedThruBy;
  DB_TYPE *isValueOf;
  DB_TYPE *modifies;
  DB_TYPE *references;
  DB_TYPE *isExpandedTo;
  DB_TYPE *skipsTo;
  DB_TYPE *assigns;
  DB_TYPE *closes;
  DB_TYPE *defines;
  DB_TYPE *opensInput;
  DB_TYPE *opensIO;  // "opensI/O"
  DB_TYPE *opensOutput;
  DB_TYPE *reads;
  DB_TYPE *updates;
  DB_TYPE *isCalledBy;
  DB_TYPE *isIncludedBy;
  DB_TYPE *isLinkedToBy;
  DB_TYPE *isReturnedToBy;
  DB_TYPE *isTransferredToBy;
  DB_TYPE *receives;
  DB_TYPE *sends;
  DB_TYPE *hasDeadCode;
  DB_TYPE *hasDeadData;
  DB_TYPE *condGoesTo;
  DB_TYPE *condPerforms;
  DB_TYPE *condPerformsThruEnd;
  DB_TYPE *condPerformsThruStart;
  DB_TYPE *fallsThru;
  DB_TYPE *goesTo;
  DB_TYPE *performs;
  DB_TYPE *performsThruEnd;
  DB_TYPE *performsThruStart;
  DB_TYPE *scopeEndsAt;
  DB_TYPE *ConditionCode;
  DB_TYPE *JobSchedule;
  DB_TYPE *JobTime;
  DB_TYPE *Predecessor;
  DB_TYPE *ScheduleCode;
  DB_TYPE *ScheduleEntry;
  DB_TYPE *dependingOn;
  DB_TYPE *endsAt;
  DB_TYPE *hasPredecessor;
  DB_TYPE *isExecutedBy;
  DB_TYPE *startsAt;
  DB_TYPE *Dataset;
  DB_TYPE *DatasetAlias;
  DB_TYPE *JCLDDName;
  DB_TYPE *JCLJob;
  DB_TYPE *JCLStep;
  DB_TYPE *JCLParameter;
  DB_TYPE *JCLProcedure;
  DB_TYPE *JobCode;
  DB_TYPE *ProgramAlias;
  DB_TYPE *UnqualifiedJCLJob;
  DB_TYPE *UnqualifiedJCLProcedure;
  DB_TYPE *OSUtility;
  DB_TYPE *Symbol;
  DB_TYPE *designates;
  DB_TYPE *hasConcatenated;
  DB_TYPE *hasSymbolic;
  DB_TYPE *hasUnresolved;
  DB_TYPE *passes;
  DB_TYPE *usesJobLib;
  DB_TYPE *usesStepLib;
  DB_TYPE *DB2Alias;
  DB_TYPE *DB2Column;
  DB_TYPE *DB2Index;
  DB_TYPE *DB2Owner;
  DB_TYPE *DB2Synonym;
  DB_TYPE *DB2Table;
  DB_TYPE *DB2View;
  DB_TYPE *UnqualifiedDB2Column;
  DB_TYPE *UnqualifiedDB2Table;
  DB_TYPE *UnqualifiedDB2View;
  DB_TYPE *alters;
  DB_TYPE *creates;
  DB_TYPE *deletes;
  DB_TYPE *drops;
  DB_TYPE *inserts;
  DB_TYPE *isKeyedBy;
  DB_TYPE *owns;
  DB_TYPE *refersTo;
  DB_TYPE *represents;
  DB_TYPE *selects;
  DB_TYPE *IMSField;
  DB_TYPE *IMSSegment;
  DB_TYPE *IMSDbd;
  DB_TYPE *UnqualifiedIMSField;
  DB_TYPE *UnqualifiedIMSSegment;
  DB_TYPE *UnqualifiedIMSDbd;
  DB_TYPE *UnqualifiedIMSXDField;
  DB_TYPE *IMSXDField;
  DB_TYPE *hasSearchFields;
  DB_TYPE *MFSDev;
  DB_TYPE *MFSDfld;
  DB_TYPE *MFSDifDof;
  DB_TYPE *MFSMfld;
  DB_TYPE *MFSMidMod;
  DB_TYPE *UnqualifiedMFSDfld;
  DB_TYPE *UnqualifiedMFSDifDof;
  DB_TYPE *UnqualifiedMFSMfld;
  DB_TYPE *UnqualifiedMFSMidMod;
  DB_TYPE *isDeviceTypeOf;
  DB_TYPE *logicallyRepresents;
  DB_TYPE *maps;
  DB_TYPE *IMSPcb;
  DB_TYPE *UnqualifiedIMSPcb;
  DB_TYPE *hasPSB;
  DB_TYPE *hasViews;
  DB_TYPE *SystemInfo;
  DB_TYPE *UnresolvedObject;
  DB_TYPE *are;
};

extern VeltModel ConstructModel;

// One step of the model's definition: an entity type (inverse null) with its reserved relation
// entries and indexed flag, or a relationship pair with its inverse name.
struct VeltModelStep {
  const char *name;
  const char *inverse;
  int16_t slots;
  int16_t indexed;
  DB_TYPE *VeltModel::*handle;
};

// The definition steps in order; *count receives their number.
const VeltModelStep *velt_model_steps(size_t *count);
// 1 for the types a construct database may lack (Text, replace, replaceBy).
int velt_optional_type(const char *name);

int velt_define_model(DB_HANDLE *db);
int velt_bind_model(DB_HANDLE *db);
int velt_create_fixed_records(DB_HANDLE *db);
