/*
 * Compares the tables that describe the muxer to COM and DirectShow with the expected names, class
 * IDs, pins and media types, then creates the filter through the exported class factory. The
 * tables are read directly, without writing to the registry. One test ties the registered subtypes
 * to the stream classifier, so that a change to either side shows up.
 */
#include "module/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/isommf.h"
#include "pins/stream_classifier.h"

namespace {

// Turns a zero-terminated wide string into a value that is compared by content; comparing the raw
// pointers would only compare addresses. The cast relies on WCHAR being 16 bits wide on Windows. A
// null pointer must not be passed.
std::u16string Text(const WCHAR* s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s));
}

TEST(Registration, FilterTemplateComesFirstWithItsSetupData) {
    // Stops the test before entry 0 is read from an empty table.
    ASSERT_GE(g_cTemplates, 1);
    const CFactoryTemplate& t = g_Templates[0];
    EXPECT_EQ(Text(t.m_Name), u"Quorvelan MPEG-4 Muxer");
    EXPECT_TRUE(IsEqualGUID(*t.m_ClsID, CLSID_QVM4Muxer));
    EXPECT_EQ(t.m_lpfnNew, &CISOMMF::CreateInstance);
    EXPECT_EQ(t.m_lpfnInit, nullptr);
    EXPECT_EQ(t.m_pAMovieSetup_Filter, &g_QVM4MuxerSetup);
}

TEST(Registration, FilterIsNeverPickedByGraphBuildingAndHasTwoPins) {
    const AMOVIESETUP_FILTER& f = g_QVM4MuxerSetup;
    EXPECT_TRUE(IsEqualGUID(*f.clsID, CLSID_QVM4Muxer));
    EXPECT_EQ(Text(f.strName), u"Quorvelan MPEG-4 Muxer");
    // Equals MERIT_DO_NOT_USE. Intelligent Connect tries filters whose merit is above this value,
    // so the muxer has to be added to a graph explicitly.
    EXPECT_EQ(f.dwMerit, 0x200000u);
    ASSERT_EQ(f.nPins, 2u);

    const AMOVIESETUP_PIN& in = f.lpPin[0];
    EXPECT_EQ(Text(in.strName), u"Input");
    EXPECT_FALSE(in.bRendered);
    EXPECT_FALSE(in.bOutput);
    EXPECT_FALSE(in.bZero);
    EXPECT_TRUE(in.bMany);
    EXPECT_TRUE(IsEqualGUID(*in.clsConnectsToFilter, CLSID_NULL));
    EXPECT_EQ(in.strConnectsToPin, nullptr);

    const AMOVIESETUP_PIN& out = f.lpPin[1];
    EXPECT_EQ(Text(out.strName), u"Output");
    EXPECT_FALSE(out.bRendered);
    EXPECT_TRUE(out.bOutput);
    EXPECT_FALSE(out.bZero);
    EXPECT_FALSE(out.bMany);
    ASSERT_EQ(out.nMediaTypes, 1u);
    EXPECT_TRUE(IsEqualGUID(*out.lpMediaType[0].clsMajorType, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(*out.lpMediaType[0].clsMinorType, MEDIASUBTYPE_NULL));
}

TEST(Registration, InputMediaTypesInOrder) {
    const AMOVIESETUP_PIN& in = g_QVM4MuxerSetup.lpPin[0];
    const GUID* expected[][2] = {
        {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoMpeg4},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_QVM4_RegVideoPrivate},
        {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
        {&MEDIATYPE_Audio, &MEDIASUBTYPE_QVM4_RegAudioAmrNb},
        {&MEDIATYPE_Audio, &kMediaSubtypeWaveA106},
        {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
    };
    // Must hold before the loop indexes six entries. Within each major type the specific subtypes
    // come ahead of the MEDIASUBTYPE_NULL entry.
    ASSERT_EQ(in.nMediaTypes, 6u);
    for (UINT i = 0; i < 6; ++i) {
        EXPECT_TRUE(IsEqualGUID(*in.lpMediaType[i].clsMajorType, *expected[i][0])) << i;
        EXPECT_TRUE(IsEqualGUID(*in.lpMediaType[i].clsMinorType, *expected[i][1])) << i;
    }
}

TEST(Registration, RegisteredSubtypesAreTheOnesActivationRecognises) {
    EXPECT_EQ(ClassifyVideoSubtype(MEDIASUBTYPE_QVM4_RegVideoMpeg4), StreamKind::kMpeg4Visual);
    EXPECT_EQ(ClassifyVideoSubtype(MEDIASUBTYPE_QVM4_RegVideoPrivate), StreamKind::kPrivateVideo);
    EXPECT_EQ(ClassifyAudioSubtype(MEDIASUBTYPE_QVM4_RegAudioAmrNb), StreamKind::kAmrNb);
    // This subtype is in the registered list, but the classifier answers kNone for it.
    EXPECT_EQ(ClassifyAudioSubtype(kMediaSubtypeWaveA106), StreamKind::kNone);
    EXPECT_TRUE(IsEqualGUID(kMediaSubtypeWaveA106, FourccSubtype(0xA106)));
}

TEST(Registration, ClassFactoryCreatesTheFilter) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_QVM4Muxer, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    IBaseFilter* created = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&created)), S_OK);
    IQVM4MUXER* control = nullptr;
    ASSERT_EQ(created->QueryInterface(IID_IQVM4MUXER, reinterpret_cast<void**>(&control)), S_OK);
    DWORD flag = 0;
    EXPECT_EQ(control->GetFileType(&flag), S_OK);
    // No file type was set after creation, so this is the default of a new filter.
    EXPECT_EQ(flag, DWORD{M4MuxFileTypeMp4});
    // Factory, filter and control interface each hold a reference of their own, so each is
    // released once.
    control->Release();
    created->Release();
    factory->Release();
}

}  // namespace
