/*
 * Supplies a dialog with no handlers of its own: its empty message map chains to the base's, which
 * takes every message.
 */
#include "AboutDlg.h"

#include "resources/ResourceIds.h"

using namespace framework;

const MessageMap AboutDlg::messageMap = {&Dialog::messageMap, {}};

const MessageMap* AboutDlg::GetMessageMap() const { return &messageMap; }

AboutDlg::AboutDlg() : Dialog(ids::aboutBox, nullptr) {}

AboutDlg::~AboutDlg() = default;

void AboutDlg::DoDataExchange(DataExchange& exchange) { Dialog::DoDataExchange(exchange); }
