// The About box: template 100, opened from the main dialog's system menu.
#pragma once

#include "framework/Dialog.h"

class AboutDlg : public framework::Dialog {
public:
    AboutDlg();
    ~AboutDlg() override;

    void DoDataExchange(framework::DataExchange& exchange) override;

protected:
    const framework::MessageMap* GetMessageMap() const override;

private:
    static const framework::MessageMap messageMap;
};
