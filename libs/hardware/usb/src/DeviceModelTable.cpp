// The table of the maker's device models: names, product ids, interface
// records, HID report layouts and audio and display parameters.
//
// Every record and text here is a constant; the table refers to them by
// address.  Entries are indexed from 0: four group entries, then the models.

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>

namespace YQ::Ember2 {
namespace {

// Interface records.
constexpr USBDeviceFilter kUSBDevicesUsb{DeviceClass::USB, 0, 0x0000, "usb-guid-magic", "IOUSBDevice"};
// Both id fields are 0 here, where a model's record carries yqVendorId and its own product id, so
// this record describes a whole class of device rather than one model. Table entry 1 points at it
// and has a null layout even though the record is of class HID. Code that finds a HID record must
// therefore still test the layout pointer before reading it.
constexpr USBDeviceFilter kHIDDevicesHid{DeviceClass::HID, 0, 0x0000, "hid-guid-magic", "IOHIDDevice"};
// The vendor is set but the product stays 0x0000, so this covers the maker's devices as a group.
// The other fields match kUSBDevicesUsb exactly, which leaves the vendor id as the one thing that
// tells the two records apart. Without it, entry 2 would differ from entry 0 in nothing but its
// names.
constexpr USBDeviceFilter kYQUSBDevicesUsb{DeviceClass::USB, yqVendorId, 0x0000, "usb-guid-magic", "IOUSBDevice"};
// Class, interface text and device class name go together: a HID record here pairs
// DeviceClass::HID with "hid-guid-magic" and "IOHIDDevice", and the YQUC and Bulk records pair
// with "IOUSBDevice". These last texts are IOKit class names on macOS, so changing the class of a
// record means changing the other two fields as well.
constexpr USBDeviceFilter kYQHIDDevicesHid{DeviceClass::HID, yqVendorId, 0x0000, "hid-guid-magic", "IOHIDDevice"};

// A model's product id is written twice, in its record and as the third field of its table entry,
// and no check here ties the two together. This 0x041C appears again in entry 4. Changing one
// alone would leave an entry announcing an id that its own interface record does not carry.
constexpr USBDeviceFilter kDexel3DJFx2{DeviceClass::FX2, yqVendorId, 0x041C, "{B235B0ED-342D-0a36-535E-52D79BB56C37}",
                                       "quarrin_driver_Dexel3DJ_YQUSBAudioDevice"};
// An entry that uses an FX2 record lists that record alone and has nullptr for its layout: 4 to 9,
// 29 to 31, 42 to 44, 54 and 59. These models are reached through a single interface, so code that
// walks the table must accept a list of one with no HID partner.
constexpr USBDeviceFilter kDexel6DJFx2{DeviceClass::FX2, yqVendorId, 0x0839, "{7C2AF0FF-BEC4-f3ea-D3E7-B90C2CA0FC1C}",
                                       "quarrin_driver_Dexel6DJ_YQUSBAudioDevice"};
// The last text is the plain form shared with several other FX2 records, while kDexel3DJFx2 and
// kDexel6DJFx2 have one of their own. A match on this text alone could not tell this model from
// kAudioDuctorV5Fx2, so the product id or the braced text has to take part.
constexpr USBDeviceFilter kDexel12DJFx2{DeviceClass::FX2, yqVendorId, 0x1978, "{A7E5BBCF-1552-a53d-10DC-7F1AC1550C4F}",
                                        "quarrin_driver_YQUSBAudioDevice"};
// In the table the product id is followed by two bare integers, 63 and 3 for this model in entry
// 7. They are told apart by position alone, so a swapped pair is easy to miss when an entry is
// copied. Check the order against a neighbouring entry when adding a model.
constexpr USBDeviceFilter kAudioDuctorV5Fx2{
    DeviceClass::FX2, yqVendorId, 0x0815, "{6B6D821A-30EA-fc75-A314-F672BFFFFA2B}", "quarrin_driver_YQUSBAudioDevice"};
// Entries 8 and 9 carry identical audio values, so those values cannot identify a model. Where an
// entry with an FX2 record fills them in, they end in 0x02, 0x06, 0x00. No entry with another kind
// of record ends that way, which makes a wrongly copied set easy to spot.
constexpr USBDeviceFilter kFretlineRoverIOFx2{DeviceClass::FX2, yqVendorId, 0x0D8D,
                                              "{45FF4DE4-CEA9-1589-45FE-E83B5B1A061B}",
                                              "quarrin_driver_FretlineRover_YQUSBAudioDevice"};
constexpr USBDeviceFilter kFretlineCorvoIOFx2{
    DeviceClass::FX2, yqVendorId, 0x1915, "{FEDEFF78-58D7-90B0-29E3-A00874D277A8}", "quarrin_driver_YQUSBAudioDevice"};
// The text "yqdfu-guid-magic" is not in the braced GUID form that other records use, and many
// models share it. It has to be recognised as a special value before anything parses the field as
// a GUID, and the product id, here 0x1830, is what picks out the model.
constexpr USBDeviceFilter kOstraAudio3Dfu{DeviceClass::YQUC, yqVendorId, 0x1830, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraAudio5Dfu{DeviceClass::YQUC, yqVendorId, 0x1840, "yqdfu-guid-magic", "IOUSBDevice"};
// This record has the same class, YQUC, as kOstraAudio3Dfu but a braced GUID in place of the yqdfu
// text. The class alone therefore does not say which sort of interface a record means; the fourth
// field must be looked at too.
constexpr USBDeviceFilter kOstraAudio9Driver{DeviceClass::YQUC, yqVendorId, 0x1001,
                                             "{8CBE4E0E-5C61-e39e-55FE-A0191ADB193B}", "IOUSBDevice"};
// A later generation is a model in its own right, with its own record, product id and table entry:
// 0x1001 is entry 12 and 0x1870 is entry 13. Nothing links the two entries, so a change meant for
// both has to be made in each.
constexpr USBDeviceFilter kOstraAudio9MK2Dfu{DeviceClass::YQUC, yqVendorId, 0x1870, "yqdfu-guid-magic", "IOUSBDevice"};
// The four TQ5 driver records share one braced text, so finding an interface by that GUID shows
// only that some TQ5 device is present. The product id, 0x1340 here against 0x1350, 0x1360 and
// 0x1410, decides which table entry and which layout apply.
constexpr USBDeviceFilter kOstraDuctorTQ5_25Driver{DeviceClass::YQUC, yqVendorId, 0x1340,
                                                   "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}", "IOUSBDevice"};
// This has the same vendor and product as kOstraDuctorTQ5_25Driver because both describe one
// physical device through different interfaces. A scan that tries each record can meet the same
// unit twice, so hits should be joined by product id before devices are counted.
constexpr USBDeviceFilter kOstraDuctorTQ5_25Hid{DeviceClass::HID, yqVendorId, 0x1340, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ5_49Driver{DeviceClass::YQUC, yqVendorId, 0x1350,
                                                   "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ5_49Hid{DeviceClass::HID, yqVendorId, 0x1350, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ5_61Driver{DeviceClass::YQUC, yqVendorId, 0x1360,
                                                   "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ5_61Hid{DeviceClass::HID, yqVendorId, 0x1360, "hid-guid-magic", "IOHIDDevice"};
// The product ids of the TQ5 models run 0x1340, 0x1350, 0x1360 and then jump to 0x1410. The next
// step, 0x1370, belongs to kVeltraDuctorR90Driver, so an id must be looked up and never worked out
// from a neighbour by adding 0x10.
constexpr USBDeviceFilter kOstraDuctorTQ5_88Driver{DeviceClass::YQUC, yqVendorId, 0x1410,
                                                   "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ5_88Hid{DeviceClass::HID, yqVendorId, 0x1410, "hid-guid-magic", "IOHIDDevice"};
// The TQ6 driver records share a braced text among themselves, but not the one used by TQ5.
// Copying a TQ5 record as the start of a TQ6 one therefore means changing both the GUID and the
// product id; the class and the last text stay the same.
constexpr USBDeviceFilter kOstraDuctorTQ6_49Driver{DeviceClass::YQUC, yqVendorId, 0x1610,
                                                   "{F1862394-0302-13BE-80C8-60B7D59D1425}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ6_49Hid{DeviceClass::HID, yqVendorId, 0x1610, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ6_61Driver{DeviceClass::YQUC, yqVendorId, 0x1620,
                                                   "{F1862394-0302-13BE-80C8-60B7D59D1425}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ6_61Hid{DeviceClass::HID, yqVendorId, 0x1620, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ6_88Driver{DeviceClass::YQUC, yqVendorId, 0x1630,
                                                   "{F1862394-0302-13BE-80C8-60B7D59D1425}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ6_88Hid{DeviceClass::HID, yqVendorId, 0x1630, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_49Hid{DeviceClass::HID, yqVendorId, 0x2100, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_49Dfu{DeviceClass::YQUC, yqVendorId, 0x2100, "yqdfu-guid-magic",
                                                "IOUSBDevice"};
// A third record for the same product id, beside the HID and yqdfu ones. The braced text is shared
// by the three TQ7 models and by kDuctorTQ32Bulk, so it does not identify the model. Entries 21 to
// 23 and 28 are the ones that list a Bulk record.
constexpr USBDeviceFilter kOstraDuctorTQ7_49Bulk{DeviceClass::Bulk, yqVendorId, 0x2100,
                                                 "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_61Hid{DeviceClass::HID, yqVendorId, 0x2110, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_61Dfu{DeviceClass::YQUC, yqVendorId, 0x2110, "yqdfu-guid-magic",
                                                "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_61Bulk{DeviceClass::Bulk, yqVendorId, 0x2110,
                                                 "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_88Hid{DeviceClass::HID, yqVendorId, 0x2120, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_88Dfu{DeviceClass::YQUC, yqVendorId, 0x2120, "yqdfu-guid-magic",
                                                "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorTQ7_88Bulk{DeviceClass::Bulk, yqVendorId, 0x2120,
                                                 "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"};
// The three U models have separate records and product ids, yet entries 24 to 26 all point at the
// one layout kLayoutOstraDuctorU. Comparing layout pointers would therefore treat them as the same
// model; compare product ids when the size matters.
constexpr USBDeviceFilter kOstraDuctorU25Dfu{DeviceClass::YQUC, yqVendorId, 0x1730, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorU25Hid{DeviceClass::HID, yqVendorId, 0x1730, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorU49Dfu{DeviceClass::YQUC, yqVendorId, 0x1740, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorU49Hid{DeviceClass::HID, yqVendorId, 0x1740, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorU61Dfu{DeviceClass::YQUC, yqVendorId, 0x1750, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kOstraDuctorU61Hid{DeviceClass::HID, yqVendorId, 0x1750, "hid-guid-magic", "IOHIDDevice"};
// Entry 27 lists this HID record first and the yqdfu record second, while entries 24 to 26 have
// them the other way round and entries 14 to 20 put the driver record first. The slot has no fixed
// meaning, so pick a record by its class and not by its position.
constexpr USBDeviceFilter kOstraDuctorHVHid{DeviceClass::HID, yqVendorId, 0x1860, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kOstraDuctorHVDfu{DeviceClass::YQUC, yqVendorId, 0x1860, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kDuctorTQ32Hid{DeviceClass::HID, yqVendorId, 0x2410, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kDuctorTQ32Dfu{DeviceClass::YQUC, yqVendorId, 0x2410, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kDuctorTQ32Bulk{DeviceClass::Bulk, yqVendorId, 0x2410,
                                          "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"};
// The braced texts mix upper and lower case digits, as in the group c105 here. Case makes no
// difference to the value of a GUID, but it does to a plain string comparison, so text that comes
// back from the system should be compared without regard to case or parsed first.
constexpr USBDeviceFilter kTessel5ControllerFx2{
    DeviceClass::FX2, yqVendorId, 0x4711, "{61DB108E-C0E1-c105-9705-3E10EE972FC4}", "quarrin_driver_YQUSBAudioDevice"};
// Entry 30 leaves the audio values empty, while its close neighbour, entry 29, fills them in. An
// empty pair of braces gives that member its defaults, so the presence of audio values has to be
// read from the entry and cannot be assumed from the FX2 class.
constexpr USBDeviceFilter kTessel8ControllerFx2{
    DeviceClass::FX2, yqVendorId, 0x4712, "{00C18006-2DF8-9273-2386-52CBA41E5A49}", "quarrin_driver_YQUSBAudioDevice"};
// Entry 31 also lists the bare name "Pulsa", just as entry 36 lists "Minta", so an unnumbered name
// leads to the first generation. Names need a full match: a prefix search for "Pulsa" would also
// hit "Pulsa Jam", "Pulsa Minta MK1" and others.
constexpr USBDeviceFilter kPulsaMK1Fx2{DeviceClass::FX2, yqVendorId, 0x0808, "{FA9CEB67-99EA-D1B7-463E-A4DEE56838B8}",
                                       "quarrin_driver_PulsaController_YQUSBAudioDevice"};
constexpr USBDeviceFilter kPulsaMK2Driver{DeviceClass::YQUC, yqVendorId, 0x1140,
                                          "{72264F55-DFA2-070c-3D2F-2CE4C56922FE}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaMK2Hid{DeviceClass::HID, yqVendorId, 0x1140, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaMK3Driver{DeviceClass::YQUC, yqVendorId, 0x1600,
                                          "{2C9B4727-0C5C-4AEC-3A72-C19674C64DC7}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaMK3Hid{DeviceClass::HID, yqVendorId, 0x1600, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaJamDriver{DeviceClass::YQUC, yqVendorId, 0x1500,
                                          "{E42C4D8B-A4B4-4AF1-E039-9C832EAD618D}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaJamHid{DeviceClass::HID, yqVendorId, 0x1500, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaJamMintaDriver{DeviceClass::YQUC, yqVendorId, 0x1510,
                                               "{B04F4D67-52F1-0C15-8E37-D126A6F4CD69}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaJamMintaHid{DeviceClass::HID, yqVendorId, 0x1510, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaMintaMK1Driver{DeviceClass::YQUC, yqVendorId, 0x1110,
                                               "{77C70742-E198-817e-76FE-7289010B6A4A}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaMintaMK1Hid{DeviceClass::HID, yqVendorId, 0x1110, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaMintaMK2Driver{DeviceClass::YQUC, yqVendorId, 0x1200,
                                               "{ED37157E-F0B8-5a23-EA63-37554288F062}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaMintaMK2Hid{DeviceClass::HID, yqVendorId, 0x1200, "hid-guid-magic", "IOHIDDevice"};
// The first two generations have a driver record with a braced GUID and this third one has a yqdfu
// record. That is not a rule for the suffix, since kPulsaMK3Driver still uses a braced GUID. Each
// entry's own record list has to be followed.
constexpr USBDeviceFilter kPulsaMintaMK3Dfu{DeviceClass::YQUC, yqVendorId, 0x1700, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaMintaMK3Hid{DeviceClass::HID, yqVendorId, 0x1700, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaPlusHid{DeviceClass::HID, yqVendorId, 0x1820, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPulsaPlusDfu{DeviceClass::YQUC, yqVendorId, 0x1820, "yqdfu-guid-magic", "IOUSBDevice"};
// This has the same class, vendor, product and last text as kPulsaPlusDfu; only "yqbd-guid-magic"
// sets it apart. A lookup by class and product id finds two records for 0x1820, so it must compare
// the fourth field as well. The class is YQUC despite the word Bulk in the name, so a search for
// DeviceClass::Bulk will miss it.
constexpr USBDeviceFilter kPulsaPlusBulkDisplay{DeviceClass::YQUC, yqVendorId, 0x1820, "yqbd-guid-magic",
                                                "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaStudioDriver{DeviceClass::YQUC, yqVendorId, 0x1300,
                                             "{980D8102-EF4C-f350-EC0C-83782F5B86B6}", "IOUSBDevice"};
constexpr USBDeviceFilter kPulsaStudioHid{DeviceClass::HID, yqVendorId, 0x1300, "hid-guid-magic", "IOHIDDevice"};
// Entry 41 has a single name, as do entries 66 and 67, where the others go on with one or more
// short names. Code that wants a short name must check that a second one exists and otherwise fall
// back to the first.
constexpr USBDeviceFilter kPQ2903Hid{DeviceClass::HID, yqVendorId, 0x1880, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kPQ2903Dfu{DeviceClass::YQUC, yqVendorId, 0x1880, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kFretlineDuctor6Fx2{
    DeviceClass::FX2, yqVendorId, 0x1969, "{FE83AE6B-1CBA-dd2c-ACDC-A3CFABB9F375}", "quarrin_driver_YQUSBAudioDevice"};
constexpr USBDeviceFilter kFretlineDuctor9Fx2{
    DeviceClass::FX2, yqVendorId, 0x1940, "{F9F0D692-F92D-1aef-A32F-74D56EACF79E}", "quarrin_driver_YQUSBAudioDevice"};
constexpr USBDeviceFilter kVeltraAudio5MK1Fx2{DeviceClass::FX2, yqVendorId, 0x041D,
                                              "{9642141D-43C8-a99f-42CA-43901317A0AB}",
                                              "quarrin_driver_VeltraAudio5_YQUSBAudioDevice"};
// Between the two generations the model moves from one FX2 record to a YQUC record plus a HID one,
// and so gains a report layout, kLayoutVeltraAudio5MK2. Handling chosen for 0x041D does not carry
// over to 0x1330.
constexpr USBDeviceFilter kVeltraAudio5MK2Driver{DeviceClass::YQUC, yqVendorId, 0x1330,
                                                 "{26A7C171-40CC-FD87-9688-6DD33D40F301}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraAudio5MK2Hid{DeviceClass::HID, yqVendorId, 0x1330, "hid-guid-magic", "IOHIDDevice"};
// Entry 46 lists no HID record and has a null layout. For the models, entries 4 and up, the two go
// together: a layout is given exactly when a HID record is listed. A new model with a HID record
// needs a layout string too, or it will break that pairing.
constexpr USBDeviceFilter kVeltraAudio14Driver{DeviceClass::YQUC, yqVendorId, 0x1011,
                                               "{26FEE811-D053-D494-E67A-68F77F1DF455}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraAudio35Driver{DeviceClass::YQUC, yqVendorId, 0x1021,
                                               "{0E74B829-98C2-6ced-ACFF-5BEA60043AD3}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorL5Driver{DeviceClass::YQUC, yqVendorId, 0x1400,
                                                "{128D8DD0-B4CB-E353-30CC-27FEEDE31139}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorL5Hid{DeviceClass::HID, yqVendorId, 0x1400, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorG3Driver{DeviceClass::YQUC, yqVendorId, 0x1120,
                                                "{459F2B8F-FD4C-BD15-E180-A273984AA099}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorG3Hid{DeviceClass::HID, yqVendorId, 0x1120, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK1Driver{DeviceClass::YQUC, yqVendorId, 0x1101,
                                                    "{3E24AD19-A93D-5268-9DF3-14B4DFB3A57E}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK1Hid{DeviceClass::HID, yqVendorId, 0x1101, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK2Driver{DeviceClass::YQUC, yqVendorId, 0x1320,
                                                    "{3E93F663-F1F7-8FE7-31FA-61C5320329CE}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK2Hid{DeviceClass::HID, yqVendorId, 0x1320, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK3Dfu{DeviceClass::YQUC, yqVendorId, 0x1710, "yqdfu-guid-magic",
                                                 "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR16MK3Hid{DeviceClass::HID, yqVendorId, 0x1710, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR19Dfu{DeviceClass::YQUC, yqVendorId, 0x1900, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR19Hid{DeviceClass::HID, yqVendorId, 0x1900, "hid-guid-magic", "IOHIDDevice"};
// The product id 0xBAFF has its top bit set. Held in a signed 16-bit integer it would turn into
// -17665 and no longer equal the 47871 that the literal means, so ids must be kept and compared in
// an unsigned or wider type.
constexpr USBDeviceFilter kVeltraDuctorR60MK1Fx2{DeviceClass::FX2, yqVendorId, 0xBAFF,
                                                 "{42A0FE06-AFE6-cd93-AB21-CFCBF9A6680A}",
                                                 "quarrin_driver_VeltraDuctorR60_YQUSBAudioDevice"};
constexpr USBDeviceFilter kVeltraDuctorR60MK2Driver{DeviceClass::YQUC, yqVendorId, 0x1310,
                                                    "{0CFD61FF-16D2-3755-40FE-FD96531FC1FE}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR60MK2Hid{DeviceClass::HID, yqVendorId, 0x1310, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR60MK3Hid{DeviceClass::HID, yqVendorId, 0x1720, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR60MK3Dfu{DeviceClass::YQUC, yqVendorId, 0x1720, "yqdfu-guid-magic",
                                                 "IOUSBDevice"};
// As with the Pulsa Plus records, two YQUC records share one product id, here 0x1720, and differ
// only in the interface text. Entry 56 lists all three of its records; leaving one out would hide
// that interface from code that works from the table.
constexpr USBDeviceFilter kVeltraDuctorR60MK3BulkDisplay{DeviceClass::YQUC, yqVendorId, 0x1720, "yqbd-guid-magic",
                                                         "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR69Driver{DeviceClass::YQUC, yqVendorId, 0x1420,
                                                 "{07E5F238-1634-C65C-4623-B242CA73C999}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR69Hid{DeviceClass::HID, yqVendorId, 0x1420, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorR90Driver{DeviceClass::YQUC, yqVendorId, 0x1370,
                                                 "{05309EBB-0584-c91c-93F1-B7A0B3274AC4}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorR90Hid{DeviceClass::HID, yqVendorId, 0x1370, "hid-guid-magic", "IOHIDDevice"};
// Entry 59 is the sparsest of the models: its second number is 0, its layout is null and its audio
// and display values are empty. It is a good case to try when code that reads the table changes,
// since nothing beyond names, record and ids can be relied on.
constexpr USBDeviceFilter kVeltraDuctorN6MK1Fx2{DeviceClass::FX2, yqVendorId, 0x2305,
                                                "{AACA4578-586C-9817-23FF-0E676F6A00F8}",
                                                "quarrin_driver_VeltraDuctorN6_YQUSBAudioDevice"};
constexpr USBDeviceFilter kVeltraDuctorN6MK2Driver{DeviceClass::YQUC, yqVendorId, 0x1220,
                                                   "{46A23DD4-0A21-9302-4A84-3DD65A1A838F}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorN6MK2Hid{DeviceClass::HID, yqVendorId, 0x1220, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorN6MK3Dfu{DeviceClass::YQUC, yqVendorId, 0x2200, "yqdfu-guid-magic",
                                                "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorN6MK3Hid{DeviceClass::HID, yqVendorId, 0x2200, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorW9Driver{DeviceClass::YQUC, yqVendorId, 0x1210,
                                                "{D0FF5418-5D32-abbf-C282-AA8F0DA1474B}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorW9Hid{DeviceClass::HID, yqVendorId, 0x1210, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorW9MK2Hid{DeviceClass::HID, yqVendorId, 0x2400, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraDuctorW9MK2Dfu{DeviceClass::YQUC, yqVendorId, 0x2400, "yqdfu-guid-magic",
                                                "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorW6Driver{DeviceClass::YQUC, yqVendorId, 0x1130,
                                                "{6166A26B-2078-9a53-5FF4-C88298F265B8}", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraDuctorW6Hid{DeviceClass::HID, yqVendorId, 0x1130, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kSmartFusion2EvalDriver{DeviceClass::YQUC, yqVendorId, 0x1530,
                                                  "{7517B811-67E9-6575-D236-A2F5CAE38974}", "IOUSBDevice"};
constexpr USBDeviceFilter kSmartFusion2EvalHid{DeviceClass::HID, yqVendorId, 0x1530, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraHB6Hid{DeviceClass::HID, yqVendorId, 0x2420, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraHB6Dfu{DeviceClass::YQUC, yqVendorId, 0x2420, "yqdfu-guid-magic", "IOUSBDevice"};
constexpr USBDeviceFilter kVeltraHB9Hid{DeviceClass::HID, yqVendorId, 0x2430, "hid-guid-magic", "IOHIDDevice"};
constexpr USBDeviceFilter kVeltraHB9Dfu{DeviceClass::YQUC, yqVendorId, 0x2430, "yqdfu-guid-magic", "IOUSBDevice"};

// HID report layouts.
constexpr const char kLayoutOstraDuctorTQ5_25[] =
    "I-1 b28 n2 W9 W6 B1 "
    "I-F B3 "
    "O-80 B19 "
    "O-81 B54 "
    "O-82 B4B "
    "O-A0 B2 "
    "O-A1 BB0 "
    "O-A2 B90 "
    "O-A3 B34 "
    "O-A4 B80 "
    "O-A5 BAA "
    "O-A6 B4C "
    "O-A7 BC "
    "O-AF BC "
    "O-E0 W4 BF0 "
    "O-F3 B2 "
    "O-F4 B2 "
    "O-F5 B4 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B9 "
    "F-F8 W2 B6";
// The adjacent literals are joined by the compiler into one string with nothing put between them,
// so the space before each closing quote is what separates the lines. Without it "B1 " and "I-F"
// would run together as "B1I-F". The text differs from the TQ5_25 one only at O-82, which has 93
// in place of 4B.
constexpr const char kLayoutOstraDuctorTQ5_49[] =
    "I-1 b28 n2 W9 W6 B1 "
    "I-F B3 "
    "O-80 B19 "
    "O-81 B54 "
    "O-82 B93 "
    "O-A0 B2 "
    "O-A1 BB0 "
    "O-A2 B90 "
    "O-A3 B34 "
    "O-A4 B80 "
    "O-A5 BAA "
    "O-A6 B4C "
    "O-A7 BC "
    "O-AF BC "
    "O-E0 W4 BF0 "
    "O-F3 B2 "
    "O-F4 B2 "
    "O-F5 B4 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B9 "
    "F-F8 W2 B6";
// The numbers are hexadecimal, and B is both a letter of the notation and a hexadecimal digit:
// "BB7" is B followed by B7. At O-82 the number is three times the one in the model's name: 4B is
// 75 for 25, 93 is 147 for 49, and B7 is 183 for 61.
constexpr const char kLayoutOstraDuctorTQ5_61[] =
    "I-1 b28 n2 W9 W6 B1 "
    "I-F B3 "
    "O-80 B19 "
    "O-81 B54 "
    "O-82 BB7 "
    "O-A0 B2 "
    "O-A1 BB0 "
    "O-A2 B90 "
    "O-A3 B34 "
    "O-A4 B80 "
    "O-A5 BAA "
    "O-A6 B4C "
    "O-A7 BC "
    "O-AF BC "
    "O-E0 W4 BF0 "
    "O-F3 B2 "
    "O-F4 B2 "
    "O-F5 B4 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B9 "
    "F-F8 W2 B6";
// O-82 follows the same rule of three, 3 x 88 = 264, which is 108 in hexadecimal. That is more
// than one byte can hold, so a reader of these texts needs a wider type for the number and must
// accept three digits.
constexpr const char kLayoutOstraDuctorTQ5_88[] =
    "I-1 b28 n2 W9 W6 B1 "
    "I-F B3 "
    "O-80 B19 "
    "O-81 B54 "
    "O-82 B108 "
    "O-A0 B2 "
    "O-A1 BB0 "
    "O-A2 B90 "
    "O-A3 B34 "
    "O-A4 B80 "
    "O-A5 BAA "
    "O-A6 B4C "
    "O-A7 BC "
    "O-AF BC "
    "O-E0 W4 BF0 "
    "O-F3 B2 "
    "O-F4 B2 "
    "O-F5 B4 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B9 "
    "F-F8 W2 B6";
// Here the number that follows the model's name is at O-81, and it is the plain value: 31 is 49.
// The three TQ6 texts are otherwise the same, so a change to any other line has to be made in all
// three.
constexpr const char kLayoutOstraDuctorTQ6_49[] =
    "I-1 b48 WA n2 B1 "
    "I-2 W2 W3 "
    "I-F B1 "
    "I-40 WF "
    "I-AA W19 "
    "O-80 B45 "
    "O-81 B31 "
    "O-A0 B2 "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B48 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 BC "
    "F-F1 BD0 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
constexpr const char kLayoutOstraDuctorTQ6_61[] =
    "I-1 b48 WA n2 B1 "
    "I-2 W2 W3 "
    "I-F B1 "
    "I-40 WF "
    "I-AA W19 "
    "O-80 B45 "
    "O-81 B3D "
    "O-A0 B2 "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B48 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 BC "
    "F-F1 BD0 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// O-81 has 58, which is 88. This text ends with a space, where the TQ5 ones stop right after the
// last digit. Both endings occur across the layouts, so splitting on spaces must not treat an
// empty last piece as an error.
constexpr const char kLayoutOstraDuctorTQ6_88[] =
    "I-1 b48 WA n2 B1 "
    "I-2 W2 W3 "
    "I-F B1 "
    "I-40 WF "
    "I-AA W19 "
    "O-80 B45 "
    "O-81 B58 "
    "O-A0 B2 "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B48 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 BC "
    "F-F1 BD0 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// In the TQ7 texts the number that matches the model's name has moved to O-82, while O-81 stays at
// 1E for all three. The same line therefore means something different from one family to the next,
// and an offset learnt from TQ6 must not be reused here.
constexpr const char kLayoutOstraDuctorTQ7_49[] =
    "I-1 b28 n2 "
    "I-2 b8 WC b10 "
    "I-3 b8 W3 W2 B1 "
    "I-AA W19 "
    "O-80 B2A "
    "O-81 B1E "
    "O-82 B31 "
    "O-A0 BE "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B90 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
constexpr const char kLayoutOstraDuctorTQ7_61[] =
    "I-1 b28 n2 "
    "I-2 b8 WC b10 "
    "I-3 b8 W3 W2 B1 "
    "I-AA W19 "
    "O-80 B2A "
    "O-81 B1E "
    "O-82 B3D "
    "O-A0 BE "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B90 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
// This differs from the other two TQ7 texts only at O-82, with 58 against 31 and 3D. All three
// have an F-F8 line although entries 21 to 23 leave the display values empty, so that line alone
// does not show that display values are present.
constexpr const char kLayoutOstraDuctorTQ7_88[] =
    "I-1 b28 n2 "
    "I-2 b8 WC b10 "
    "I-3 b8 W3 W2 B1 "
    "I-AA W19 "
    "O-80 B2A "
    "O-81 B1E "
    "O-82 B58 "
    "O-A0 BE "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B90 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
// One text serves three models, so an edit here changes entries 24, 25 and 26 at once. Unlike in
// the TQ families, no line depends on the number in the name; a difference that affects only one
// of these models would call for a separate string.
constexpr const char kLayoutOstraDuctorU[] =
    "I-1 b28 WB n2 B1 "
    "O-80 B15 "
    "O-A0 B2 "
    "O-E0 W4 B100 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
// The I-1 line has the same five pieces as in the TQ5 texts but in another order: W9 comes before
// n2 here and after it there. The order is thus part of what the text says, and pieces must not be
// sorted or tidied. Apart from I-1 and the added I-40, the lines match kLayoutOstraDuctorU.
constexpr const char kLayoutOstraDuctorHV[] =
    "I-1 b28 W9 n2 W6 B1 "
    "I-40 WF "
    "O-80 B15 "
    "O-A0 B2 "
    "O-E0 W4 B100 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
// O-82 again matches the name, since hexadecimal 20 is 32. Much of the rest agrees with the TQ7
// texts, but O-81 and O-A3 have other numbers, O-83 is new and there is no F-F8 line, so copying a
// TQ7 text would not do.
constexpr const char kLayoutDuctorTQ32[] =
    "I-1 b20 n2 B1 "
    "I-2 WA b10 "
    "I-3 b8 b8 "
    "I-4 W3 "
    "I-5 W6 "
    "I-AA W1F "
    "O-80 B2A "
    "O-81 B12 "
    "O-82 B20 "
    "O-83 B1A "
    "O-A0 BE "
    "O-A1 BC8 W1 B1 "
    "O-A2 B2C "
    "O-A3 B48 "
    "O-A4 B80 "
    "O-AF B2 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 ";
// The lines are not in order of their ids: F-F8 and F-F9 stand before F-D0. Code that looks for a
// line has to read through the whole text and cannot stop once it has passed a higher id.
constexpr const char kLayoutPulsaMK2[] =
    "I-1 b38 n2 W8 "
    "I-20 W20 "
    "O-80 B30 "
    "O-81 B38 "
    "O-82 B1F "
    "O-E0 W4 B100 "
    "O-E1 W4 B100 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 "
    "F-D0 D1 B6 W1 B14 "
    "F-D1 B20 "
    "F-D8 D4 BC D1 "
    "F-D9 B20 "
    "F-DA W10 "
    "F-DB W10";
// Entry 33 pairs this text with the display values {2, 2, 0x60, 480, 272, 4}. In each entry with
// display values, the second number equals the count of layout lines of the form "F-Fx W2 B6";
// here F-F8 and F-F9 make 2. Adding or removing such a line means changing that number as well.
constexpr const char kLayoutPulsaMK3[] =
    "I-1 b50 n2 W8 W3 W4 "
    "I-2 B3F "
    "I-20 W10 "
    "I-40 WF "
    "O-80 B3E "
    "O-81 B29 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 BA W9 "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-DA W10 "
    "F-DB W10 "
    "F-F0 BB "
    "F-F2 B6 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// I-1 starts with n2 and then b78, where the Pulsa MK2 and MK3 texts put the b piece first, so the
// first piece of a line cannot be assumed to be of one kind. There are no "W2 B6" lines, in
// keeping with the empty display values of entry 34.
constexpr const char kLayoutPulsaJam[] =
    "I-1 n2 b78 "
    "I-2 W18 "
    "I-40 WC "
    "O-80 B35 "
    "O-81 B50 "
    "O-82 B58 "
    "O-F4 B3 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 BC D1 "
    "F-D9 B20 "
    "F-DA B1C D1 "
    "F-DB B1C D1 "
    "F-DC B1C D1 "
    "F-DD B1C D1 "
    "F-F1 BCC "
    "F-F2 BCC ";
constexpr const char kLayoutPulsaJamMinta[] =
    "I-1 n2 b68 "
    "O-80 B17 "
    "O-81 BF0 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 BC D1 "
    "F-D9 B20 ";
// A short text with a single O-E0 and a single F-F8 line, matched by the second display value, 1,
// in entry 36. It has no F-D lines at all, so code that asks for F-D8 or F-D9 must be ready not to
// find them.
constexpr const char kLayoutPulsaMintaMK1[] =
    "I-1 b20 n2 "
    "I-20 W20 "
    "O-80 B4E "
    "O-E0 W4 B100 "
    "F-F8 W2 B6";
// This is the MK1 text with 57 in place of 4E at O-80 and six F-D lines added. Those six are the
// same as in kLayoutPulsaMK2, so a correction to one of them probably needs to be checked in both
// places.
constexpr const char kLayoutPulsaMintaMK2[] =
    "I-1 b20 n2 "
    "I-20 W20 "
    "O-80 B57 "
    "O-E0 W4 B100 "
    "F-F8 W2 B6 "
    "F-D0 D1 B6 W1 B14 "
    "F-D1 B20 "
    "F-D8 D4 BC D1 "
    "F-D9 B20 "
    "F-DA W10 "
    "F-DB W10";
constexpr const char kLayoutPulsaMintaMK3[] =
    "I-1 b30 n2 W3 "
    "I-2 B3F "
    "O-80 B50 "
    "O-E0 W4 B100 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F8 W2 B6 ";
// The same as kLayoutPulsaMK3 except that the F-D9 line is absent. The two models also have equal
// audio and display values in entries 33 and 39, so this small difference is easy to lose if the
// strings are ever merged.
constexpr const char kLayoutPulsaPlus[] =
    "I-1 b50 n2 W8 W3 W4 "
    "I-2 B3F "
    "I-20 W10 "
    "I-40 WF "
    "O-80 B3E "
    "O-81 B29 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 BA W9 "
    "F-D8 D2 W4 B10 "
    "F-DA W10 "
    "F-DB W10 "
    "F-F0 BB "
    "F-F2 B6 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// F-FA here is "B100" and not "W2 B6", so it does not count towards the display number: entry 40
// has 2, for F-F8 and F-F9. Going by the id alone would give 3, which is why the form of the line
// matters.
constexpr const char kLayoutPulsaStudio[] =
    "I-1 b60 n4 W9 "
    "I-20 N20 "
    "O-80 B3E "
    "O-81 B2C "
    "O-82 B34 "
    "O-83 B37 "
    "F-F0 B9 "
    "F-F2 B6 "
    "F-F3 B20 "
    "F-F4 B20 "
    "F-F5 B20 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 "
    "F-FA B100 "
    "F-D0 D1 B6 W1 B14 "
    "F-D1 B20 "
    "F-D2 B20 "
    "F-D3 B20 "
    "F-D4 B20 "
    "F-D5 B20 "
    "F-D8 D4 BC D1 "
    "F-D9 B20 "
    "F-DA W10 "
    "F-DB W10";
// There is an F-D8 line but no F-D9, so one does not imply the other. No "W2 B6" line is present
// either, and entry 41 accordingly leaves both the audio and display values empty.
constexpr const char kLayoutPQ2903[] =
    "I-1 b8 "
    "I-2 B3F "
    "O-80 B18 "
    "O-F3 B1 "
    "O-F4 B20 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 ";
// The shortest layout, one line with no trailing space. It still has to be given, because entry 45
// lists a HID record; a reader must cope with a text that has no O or F lines.
constexpr const char kLayoutVeltraAudio5MK2[] = "I-1 B2";
// The I-1 line has two b pieces in a row, b38 and b10. They are separate pieces and both must be
// kept, so a reader that stores pieces by letter would lose the first one.
constexpr const char kLayoutVeltraDuctorL5[] =
    "I-1 n2 b38 b10 W3 "
    "I-2 WC "
    "O-80 B7A "
    "O-F3 B2 "
    "O-F4 B20 "
    "F-D0 D1 BC D4 "
    "F-D1 WC B8 "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B1A "
    "F-F2 B3 "
    "F-F8 W2 B6";
constexpr const char kLayoutVeltraDuctorG3[] =
    "I-1 b20 B1 W8 "
    "O-80 B50 "
    "F-D0 B6 W14 B11 "
    "F-F0 B8";
// The number at F-F0 is the same as the one after W in I-2, 18 in both. This holds again in the
// R16 MK2 text with 17 and in the R60 MK2 text with 24, so a change to one of the two lines should
// prompt a look at the other.
constexpr const char kLayoutVeltraDuctorR16MK1[] =
    "I-1 D2 b30 B1 "
    "I-2 n8 W18 "
    "O-80 B3D "
    "F-D0 B20 "
    "F-D1 B20 "
    "F-D2 B20 "
    "F-D3 B20 "
    "F-D4 B20 "
    "F-D5 B20 "
    "F-D6 B20 "
    "F-D7 B20 "
    "F-F0 B18";
// Compared with MK1, this adds O-81, F-D8 and F-D9 and alters the numbers in I-1, I-2, O-80 and
// F-F0. The eight lines F-D0 to F-D7 are unchanged, and they appear again in the R60 MK2 text.
constexpr const char kLayoutVeltraDuctorR16MK2[] =
    "I-1 D2 b38 B1 "
    "I-2 n8 W17 "
    "O-80 B25 "
    "O-81 B20 "
    "F-D0 B20 "
    "F-D1 B20 "
    "F-D2 B20 "
    "F-D3 B20 "
    "F-D4 B20 "
    "F-D5 B20 "
    "F-D6 B20 "
    "F-D7 B20 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F0 B17";
// This shares little with the earlier two generations: D2 has moved to the end of I-1, the run
// F-D1 to F-D7 is gone and F-D0 is now a line of five pieces. Code written for MK2 feature lines
// cannot be applied to this model.
constexpr const char kLayoutVeltraDuctorR16MK3[] =
    "I-1 b40 n6 D2 "
    "I-2 W13 "
    "O-80 B3D "
    "F-D0 D1 B8 WA W2A BC "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 ";
constexpr const char kLayoutVeltraDuctorR19[] =
    "I-1 b50 n6 D2 "
    "I-2 W1F "
    "O-80 B52 "
    "O-81 B4E "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 ";
constexpr const char kLayoutVeltraDuctorR60MK2[] =
    "I-1 D2 b58 n2 "
    "I-2 nC W24 "
    "O-80 B34 "
    "O-81 B3E "
    "O-82 B3C "
    "F-D0 B20 "
    "F-D1 B20 "
    "F-D2 B20 "
    "F-D3 B20 "
    "F-D4 B20 "
    "F-D5 B20 "
    "F-D6 B20 "
    "F-D7 B20 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F0 B24";
// Here the O ids start at 30, well below the 80 at which the other layouts begin, and there is no
// F-D0 line although F-D8 and F-D9 exist. The two "W2 B6" lines agree with the second display
// value in entry 56.
constexpr const char kLayoutVeltraDuctorR60MK3[] =
    "I-1 b88 b10 n6 "
    "I-2 W27 "
    "I-3 B3B "
    "I-4 B27 "
    "O-30 B1B "
    "O-31 BA "
    "O-32 B28 "
    "O-80 B5E "
    "O-81 B4E "
    "O-82 B8 "
    "O-F4 B20 "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F2 B6 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
constexpr const char kLayoutVeltraDuctorR69[] =
    "I-1 n6 b70 W6 "
    "I-2 W27 "
    "O-80 B68 "
    "O-81 B68 "
    "O-82 B49 "
    "O-F3 B2 "
    "O-F4 B20 "
    "F-D0 D1 BA WA W60 B1E "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-F0 B31 "
    "F-F2 B6 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// In I-1 the piece "bB0" is a lower-case b followed by the hexadecimal number B0, which is 176.
// Case matters, since b and B are different letters of the notation and turning the text to one
// case would merge them. The line also has two n pieces, n6 and n4, at its two ends.
constexpr const char kLayoutVeltraDuctorR90[] =
    "I-1 n6 bB0 W6 n4 "
    "I-2 W8 W2E "
    "O-80 B76 "
    "O-81 B76 "
    "O-82 B49 "
    "F-D0 D1 BFC "
    "F-D1 B100 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F0 B52 "
    "F-F2 B6 "
    "F-F3 B2 "
    "F-F4 B20 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6";
constexpr const char kLayoutVeltraDuctorN6MK2[] =
    "I-1 W8 n4 b28 B1 W1 W2 "
    "O-80 B33 "
    "O-81 B5A "
    "F-D0 D1 BE W7 "
    "F-D1 W10 "
    "F-D2 W10 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F0 B8";
// Five O-E lines, E0 to E4, go with five "W2 B6" lines, F-F8 to F-FC, and entry 61 has 5 as its
// second display value. All three have to change together; dropping one line would leave the table
// claiming more than the layout describes.
constexpr const char kLayoutVeltraDuctorN6MK3[] =
    "I-1 b30 n4 W8 "
    "O-80 B31 "
    "O-A0 B2 "
    "O-E0 W4 B100 "
    "O-E1 W4 B100 "
    "O-E2 W4 B100 "
    "O-E3 W4 B100 "
    "O-E4 W4 B100 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 B10 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 "
    "F-FA W2 B6 "
    "F-FB W2 B6 "
    "F-FC W2 B6 ";
// The five F-D lines are the same as in kLayoutVeltraDuctorN6MK2, while F-F0 differs: "BE" is B
// followed by E, which is 14, against 8 there. I-1 likewise starts with "WE", a W with the number
// 14.
constexpr const char kLayoutVeltraDuctorW9[] =
    "I-1 WE b8 "
    "O-80 B15 "
    "F-D0 D1 BE W7 "
    "F-D1 W10 "
    "F-D2 W10 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F0 BE";
// The same pattern with three: O-E0 to O-E2, F-F8 to F-FA, and 3 in entry 63. There is no F-D0 or
// F-D9, only F-D8, so the F-D lines must be looked up one by one.
constexpr const char kLayoutVeltraDuctorW9MK2[] =
    "I-1 b10 W10 "
    "O-80 B2E "
    "O-E0 W4 B100 "
    "O-E1 W4 B100 "
    "O-E2 W4 B100 "
    "F-D8 D2 W4 B10 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 "
    "F-FA W2 B6 ";
constexpr const char kLayoutVeltraDuctorW6[] =
    "I-1 n4 b30 b8 "
    "I-2 W1A "
    "O-80 B5E "
    "O-81 B28 "
    "F-D0 D1 B1C "
    "F-D1 W10 "
    "F-D2 W10 "
    "F-D3 W10 "
    "F-D4 W10 "
    "F-D5 WB BA "
    "F-D6 B20 "
    "F-D8 D4 B10 "
    "F-D9 B20 "
    "F-F1 b8 "
    "F-F3 B1";
// The piece B3F stands at I-28, whereas the Pulsa MK3, Minta MK3, Plus and PQ2903 texts have it at
// I-2. The id must be read from the layout of the model in use and not fixed in code as 2.
constexpr const char kLayoutSmartFusion2Eval[] =
    "I-1 b8 "
    "I-28 B3F "
    "O-80 B14 "
    "F-D0 D1 B1C "
    "F-D8 D2 W4 BC D1 "
    "F-D9 B20 "
    "F-F2 B6 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 ";
// No "W2 B6" lines and no O-E lines, so entry 66 leaves its display values empty. This is the main
// difference from kLayoutVeltraHB9, whose I-3, O-F4, F-D8, F-D9 and F-DA lines are the same as
// here.
constexpr const char kLayoutVeltraHB6[] =
    "I-1 b58 n6 "
    "I-2 W1A "
    "I-3 B13 "
    "O-80 B69 "
    "O-F4 B20 "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-DA B20 ";
// Eight O-E lines and eight "W2 B6" lines, F-F8 to F-FF, match the 8 in entry 67. The remaining
// display values there are 0, as the last three are for the TQ5 models, so code must not divide by
// them or size a buffer from them without a check. The ids end at FF, which leaves no room for a
// ninth line of this kind.
constexpr const char kLayoutVeltraHB9[] =
    "I-1 b60 n6 "
    "I-2 W27 "
    "I-3 B13 "
    "O-80 BBE "
    "O-E0 W4 B100 "
    "O-E1 W4 B100 "
    "O-E2 W4 B100 "
    "O-E3 W4 B100 "
    "O-E4 W4 B100 "
    "O-E5 W4 B100 "
    "O-E6 W4 B100 "
    "O-E7 W4 B100 "
    "O-F4 B20 "
    "F-D8 D2 W4 B10 "
    "F-D9 B20 "
    "F-DA B20 "
    "F-F8 W2 B6 "
    "F-F9 W2 B6 "
    "F-FA W2 B6 "
    "F-FB W2 B6 "
    "F-FC W2 B6 "
    "F-FD W2 B6 "
    "F-FE W2 B6 "
    "F-FF W2 B6 ";

}  // namespace

// The vector is filled at run time during start-up, so a static object in another source file may
// run before it is built and must not read it; the constexpr records and layouts are ready
// earlier. Fields go by position: names, interface records, product id, two numbers, layout, audio
// values, display values. A model inserted midway moves all later ones: one placed before entry 10
// would turn "Ostra Audio 3" into 11, so the numbered comments and any stored index would have to
// follow. Adding at the end avoids this.
const std::vector<DeviceModel> deviceModels = {
    // 0
    {{"USB Devices", "USB"}, {&kUSBDevicesUsb}, 0x0000, 0, 0, nullptr, {}, {}},
    // 1
    {{"HID Devices", "HID"}, {&kHIDDevicesHid}, 0x0000, 0, 0, nullptr, {}, {}},
    // 2
    {{"YQ USB Devices", "YQUSB"}, {&kYQUSBDevicesUsb}, 0x0000, 0, 0, nullptr, {}, {}},
    // 3
    {{"YQ HID Devices", "YQHID"}, {&kYQHIDDevicesHid}, 0x0000, 0, 0, nullptr, {}, {}},
    // 4
    {{"Dexel 3 DJ", "dx3dj", "DX3DJ"},
     {&kDexel3DJFx2},
     0x041C,
     0,
     1,
     nullptr,
     {0x03, 0x00, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 5
    {{"Dexel 6 DJ", "dx6dj", "DX6DJ"},
     {&kDexel6DJFx2},
     0x0839,
     0,
     1,
     nullptr,
     {0x03, 0x02, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 6
    {{"Dexel 12 DJ", "dx12dj", "DX12DJ"},
     {&kDexel12DJFx2},
     0x1978,
     0,
     3,
     nullptr,
     {0x03, 0x04, 0x04, 0x02, 0x06, 0x00},
     {}},
    // 7
    {{"Audio Ductor V5", "adv5", "ADV5"},
     {&kAudioDuctorV5Fx2},
     0x0815,
     63,
     3,
     nullptr,
     {0x03, 0x01, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 8
    {{"Fretline Rover I/O", "flrover", "FLRover"},
     {&kFretlineRoverIOFx2},
     0x0D8D,
     0,
     1,
     nullptr,
     {0x03, 0x01, 0x01, 0x02, 0x06, 0x00},
     {}},
    // 9
    {{"Fretline Corvo I/O", "crvo", "Corvo"},
     {&kFretlineCorvoIOFx2},
     0x1915,
     0,
     1,
     nullptr,
     {0x03, 0x01, 0x01, 0x02, 0x06, 0x00},
     {}},
    // 10
    {{"Ostra Audio 3", "oa3", "OQ3718"},
     {&kOstraAudio3Dfu},
     0x1830,
     0,
     1,
     nullptr,
     {0x00, 0x01, 0x01, 0x02, 0x01, 0x01},
     {}},
    // 11
    {{"Ostra Audio 5", "oa5", "OQ3654"},
     {&kOstraAudio5Dfu},
     0x1840,
     0,
     1,
     nullptr,
     {0x00, 0x01, 0x01, 0x02, 0x01, 0x01},
     {}},
    // 12
    {{"Ostra Audio 9", "oa9", "OA9"},
     {&kOstraAudio9Driver},
     0x1001,
     0,
     3,
     nullptr,
     {0x00, 0x03, 0x03, 0x02, 0x01, 0x01},
     {}},
    // 13
    {{"Ostra Audio 9 MK2", "oa9m2", "OQ3893"},
     {&kOstraAudio9MK2Dfu},
     0x1870,
     0,
     1,
     nullptr,
     {0x00, 0x03, 0x03, 0x07, 0x06, 0x06},
     {}},
    // 14
    {{"Ostra Ductor TQ5-25", "okbd25", "kbd25", "odtq5-25", "Keyboard25"},
     {&kOstraDuctorTQ5_25Driver, &kOstraDuctorTQ5_25Hid},
     0x1340,
     127,
     22,
     kLayoutOstraDuctorTQ5_25,
     {},
     {3, 1, 0xFF, 0, 0, 0}},
    // 15
    {{"Ostra Ductor TQ5-49", "okbd49", "kbd49", "okbd", "odtq5-49", "Keyboard49"},
     {&kOstraDuctorTQ5_49Driver, &kOstraDuctorTQ5_49Hid},
     0x1350,
     127,
     22,
     kLayoutOstraDuctorTQ5_49,
     {},
     {3, 1, 0xFF, 0, 0, 0}},
    // 16
    {{"Ostra Ductor TQ5-61", "okbd61", "kbd61", "odtq5-61", "Keyboard61"},
     {&kOstraDuctorTQ5_61Driver, &kOstraDuctorTQ5_61Hid},
     0x1360,
     127,
     22,
     kLayoutOstraDuctorTQ5_61,
     {},
     {3, 1, 0xFF, 0, 0, 0}},
    // 17
    {{"Ostra Ductor TQ5-88", "okbd88", "kbd88", "odtq5-88", "Keyboard88"},
     {&kOstraDuctorTQ5_88Driver, &kOstraDuctorTQ5_88Hid},
     0x1410,
     127,
     22,
     kLayoutOstraDuctorTQ5_88,
     {},
     {3, 1, 0xFF, 0, 0, 0}},
    // 18
    {{"Ostra Ductor TQ6-49", "odtq6-49"},
     {&kOstraDuctorTQ6_49Driver, &kOstraDuctorTQ6_49Hid},
     0x1610,
     0,
     22,
     kLayoutOstraDuctorTQ6_49,
     {},
     {2, 2, 0x60, 480, 272, 3}},
    // 19
    {{"Ostra Ductor TQ6-61", "odtq6-61"},
     {&kOstraDuctorTQ6_61Driver, &kOstraDuctorTQ6_61Hid},
     0x1620,
     0,
     22,
     kLayoutOstraDuctorTQ6_61,
     {},
     {2, 2, 0x60, 480, 272, 3}},
    // 20
    {{"Ostra Ductor TQ6-88", "odtq6-88"},
     {&kOstraDuctorTQ6_88Driver, &kOstraDuctorTQ6_88Hid},
     0x1630,
     0,
     22,
     kLayoutOstraDuctorTQ6_88,
     {},
     {2, 2, 0x60, 480, 272, 3}},
    // 21
    {{"Ostra Ductor TQ7-49", "odtq7-49"},
     {&kOstraDuctorTQ7_49Hid, &kOstraDuctorTQ7_49Dfu, &kOstraDuctorTQ7_49Bulk},
     0x2100,
     0,
     6,
     kLayoutOstraDuctorTQ7_49,
     {},
     {}},
    // 22
    {{"Ostra Ductor TQ7-61", "odtq7-61"},
     {&kOstraDuctorTQ7_61Hid, &kOstraDuctorTQ7_61Dfu, &kOstraDuctorTQ7_61Bulk},
     0x2110,
     0,
     6,
     kLayoutOstraDuctorTQ7_61,
     {},
     {}},
    // 23
    {{"Ostra Ductor TQ7-88", "odtq7-88"},
     {&kOstraDuctorTQ7_88Hid, &kOstraDuctorTQ7_88Dfu, &kOstraDuctorTQ7_88Bulk},
     0x2120,
     0,
     6,
     kLayoutOstraDuctorTQ7_88,
     {},
     {}},
    // 24
    {{"Ostra Ductor U25", "odu-25", "OQ3527-25"},
     {&kOstraDuctorU25Dfu, &kOstraDuctorU25Hid},
     0x1730,
     0,
     20,
     kLayoutOstraDuctorU,
     {},
     {2, 1, 0x00, 128, 32, 0}},
    // 25
    {{"Ostra Ductor U49", "odu-49", "OQ3527-49"},
     {&kOstraDuctorU49Dfu, &kOstraDuctorU49Hid},
     0x1740,
     0,
     20,
     kLayoutOstraDuctorU,
     {},
     {2, 1, 0x00, 128, 32, 0}},
    // 26
    {{"Ostra Ductor U61", "odu-61", "OQ3527-61"},
     {&kOstraDuctorU61Dfu, &kOstraDuctorU61Hid},
     0x1750,
     0,
     20,
     kLayoutOstraDuctorU,
     {},
     {2, 1, 0x00, 128, 32, 0}},
    // 27
    {{"Ostra Ductor HV", "odhv", "OQ3476"},
     {&kOstraDuctorHVHid, &kOstraDuctorHVDfu},
     0x1860,
     0,
     20,
     kLayoutOstraDuctorHV,
     {},
     {2, 1, 0x00, 128, 32, 0}},
    // 28
    {{"Ductor TQ32", "odtq32", "OQ3962"},
     {&kDuctorTQ32Hid, &kDuctorTQ32Dfu, &kDuctorTQ32Bulk},
     0x2410,
     0,
     6,
     kLayoutDuctorTQ32,
     {},
     {}},
    // 29
    {{"Tessel 5 Controller", "tessl", "Tessel5"},
     {&kTessel5ControllerFx2},
     0x4711,
     63,
     3,
     nullptr,
     {0x03, 0x01, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 30
    {{"Tessel 8 Controller", "tessl8", "Tessel8"}, {&kTessel8ControllerFx2}, 0x4712, 63, 2, nullptr, {}, {}},
    // 31
    {{"Pulsa MK1", "plgx", "plc1", "Pulsa", "PulsaMK1", "Pulsa-MK1"}, {&kPulsaMK1Fx2}, 0x0808, 127, 2, nullptr, {}, {}},
    // 32
    {{"Pulsa MK2", "plc2", "PulsaMK2", "Pulsa-MK2"},
     {&kPulsaMK2Driver, &kPulsaMK2Hid},
     0x1140,
     127,
     22,
     kLayoutPulsaMK2,
     {},
     {2, 2, 0x01, 256, 64, 0}},
    // 33
    {{"Pulsa MK3", "plc3", "PulsaMK3", "Pulsa-MK3"},
     {&kPulsaMK3Driver, &kPulsaMK3Hid},
     0x1600,
     0,
     23,
     kLayoutPulsaMK3,
     {0x00, 0x01, 0x02, 0x01, 0x01, 0x02},
     {2, 2, 0x60, 480, 272, 4}},
    // 34
    {{"Pulsa Jam", "pljc", "Jam", "PQ2637"},
     {&kPulsaJamDriver, &kPulsaJamHid},
     0x1500,
     127,
     20,
     kLayoutPulsaJam,
     {},
     {}},
    // 35
    {{"Pulsa Jam Minta", "pljm", "JamMinta", "PQ2592"},
     {&kPulsaJamMintaDriver, &kPulsaJamMintaHid},
     0x1510,
     127,
     20,
     kLayoutPulsaJamMinta,
     {},
     {}},
    // 36
    {{"Pulsa Minta MK1", "plmx", "plm1", "Minta", "MintaMK1", "Minta-MK1"},
     {&kPulsaMintaMK1Driver, &kPulsaMintaMK1Hid},
     0x1110,
     31,
     4,
     kLayoutPulsaMintaMK1,
     {},
     {1, 1, 0x00, 128, 64, 0}},
    // 37
    {{"Pulsa Minta MK2", "plm2", "MintaMK2", "Minta-MK2"},
     {&kPulsaMintaMK2Driver, &kPulsaMintaMK2Hid},
     0x1200,
     127,
     20,
     kLayoutPulsaMintaMK2,
     {},
     {2, 1, 0x00, 128, 64, 0}},
    // 38
    {{"Pulsa Minta MK3", "plm3", "MintaMK3", "Minta-MK3", "PQ2718"},
     {&kPulsaMintaMK3Dfu, &kPulsaMintaMK3Hid},
     0x1700,
     0,
     20,
     kLayoutPulsaMintaMK3,
     {},
     {2, 1, 0x00, 128, 32, 0}},
    // 39
    {{"Pulsa Plus", "pl3p", "PQ2854"},
     {&kPulsaPlusHid, &kPulsaPlusDfu, &kPulsaPlusBulkDisplay},
     0x1820,
     0,
     23,
     kLayoutPulsaPlus,
     {0x00, 0x01, 0x02, 0x01, 0x01, 0x02},
     {2, 2, 0x60, 480, 272, 4}},
    // 40
    {{"Pulsa Studio", "plst", "Studio"},
     {&kPulsaStudioDriver, &kPulsaStudioHid},
     0x1300,
     127,
     22,
     kLayoutPulsaStudio,
     {},
     {2, 2, 0x60, 480, 272, 3}},
    // 41
    {{"PQ2903"}, {&kPQ2903Hid, &kPQ2903Dfu}, 0x1880, 0, 20, kLayoutPQ2903, {}, {}},
    // 42
    {{"Fretline Ductor 6", "fld6", "FLD6"},
     {&kFretlineDuctor6Fx2},
     0x1969,
     63,
     3,
     nullptr,
     {0x01, 0x01, 0x01, 0x02, 0x06, 0x00},
     {}},
    // 43
    {{"Fretline Ductor 9", "fld9", "FLD9"},
     {&kFretlineDuctor9Fx2},
     0x1940,
     63,
     3,
     nullptr,
     {0x03, 0x01, 0x01, 0x02, 0x06, 0x00},
     {}},
    // 44
    {{"Veltra Audio 5 MK1", "va5", "va5m1", "VA5", "VA5-MK1"},
     {&kVeltraAudio5MK1Fx2},
     0x041D,
     0,
     1,
     nullptr,
     {0x03, 0x00, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 45
    {{"Veltra Audio 5 MK2", "va5m2", "VA5-MK2"},
     {&kVeltraAudio5MK2Driver, &kVeltraAudio5MK2Hid},
     0x1330,
     0,
     9,
     kLayoutVeltraAudio5MK2,
     {0x05, 0x00, 0x02, 0x00, 0x01, 0x01},
     {}},
    // 46
    {{"Veltra Audio 14", "va14", "VA14"},
     {&kVeltraAudio14Driver},
     0x1011,
     0,
     1,
     nullptr,
     {0x00, 0x03, 0x03, 0x02, 0x01, 0x01},
     {}},
    // 47
    {{"Veltra Audio 35", "va35", "VA35"},
     {&kVeltraAudio35Driver},
     0x1021,
     0,
     1,
     nullptr,
     {0x00, 0x05, 0x05, 0x02, 0x01, 0x01},
     {}},
    // 48
    {{"Veltra Ductor L5", "dl5", "DL5"},
     {&kVeltraDuctorL5Driver, &kVeltraDuctorL5Hid},
     0x1400,
     127,
     20,
     kLayoutVeltraDuctorL5,
     {},
     {2, 1, 0x60, 480, 272, 2}},
    // 49
    {{"Veltra Ductor G3", "dg3", "DG3"},
     {&kVeltraDuctorG3Driver, &kVeltraDuctorG3Hid},
     0x1120,
     127,
     20,
     kLayoutVeltraDuctorG3,
     {},
     {}},
    // 50
    {{"Veltra Ductor R16 MK1", "dr16", "dr16m1", "DR16", "DR16-MK1"},
     {&kVeltraDuctorR16MK1Driver, &kVeltraDuctorR16MK1Hid},
     0x1101,
     31,
     21,
     kLayoutVeltraDuctorR16MK1,
     {0x00, 0x00, 0x02, 0x00, 0x01, 0x01},
     {}},
    // 51
    {{"Veltra Ductor R16 MK2", "dr16m2", "DR16-MK2"},
     {&kVeltraDuctorR16MK2Driver, &kVeltraDuctorR16MK2Hid},
     0x1320,
     127,
     29,
     kLayoutVeltraDuctorR16MK2,
     {0x00, 0x01, 0x02, 0x02, 0x01, 0x01},
     {}},
    // 52
    {{"Veltra Ductor R16 MK3", "dr16m3", "DR16-MK3", "VQ4416"},
     {&kVeltraDuctorR16MK3Dfu, &kVeltraDuctorR16MK3Hid},
     0x1710,
     0,
     4,
     kLayoutVeltraDuctorR16MK3,
     {0x00, 0x01, 0x02, 0x02, 0x01, 0x01},
     {}},
    // 53
    {{"Veltra Ductor R19", "dr19", "DR19", "VQ4382"},
     {&kVeltraDuctorR19Dfu, &kVeltraDuctorR19Hid},
     0x1900,
     0,
     4,
     kLayoutVeltraDuctorR19,
     {0x00, 0x01, 0x02, 0x07, 0x06, 0x06},
     {}},
    // 54
    {{"Veltra Ductor R60 MK1", "dr60", "dr60m1", "DR60", "DR60-MK1"},
     {&kVeltraDuctorR60MK1Fx2},
     0xBAFF,
     127,
     3,
     nullptr,
     {0x04, 0x02, 0x02, 0x02, 0x06, 0x00},
     {}},
    // 55
    {{"Veltra Ductor R60 MK2", "dr60m2", "DR60-MK2"},
     {&kVeltraDuctorR60MK2Driver, &kVeltraDuctorR60MK2Hid},
     0x1310,
     127,
     31,
     kLayoutVeltraDuctorR60MK2,
     {0x00, 0x03, 0x02, 0x02, 0x01, 0x01},
     {}},
    // 56
    {{"Veltra Ductor R60 MK3", "dr60m3", "DR60-MK3", "VQ4527"},
     {&kVeltraDuctorR60MK3Hid, &kVeltraDuctorR60MK3Dfu, &kVeltraDuctorR60MK3BulkDisplay},
     0x1720,
     0,
     5,
     kLayoutVeltraDuctorR60MK3,
     {0x00, 0x04, 0x02, 0x01, 0x01, 0x02},
     {2, 2, 0x21, 320, 240, 3}},
    // 57
    {{"Veltra Ductor R69", "drt69", "dr69", "DR69"},
     {&kVeltraDuctorR69Driver, &kVeltraDuctorR69Hid},
     0x1420,
     127,
     21,
     kLayoutVeltraDuctorR69,
     {0x00, 0x02, 0x02, 0x02, 0x01, 0x01},
     {2, 2, 0x60, 480, 272, 3}},
    // 58
    {{"Veltra Ductor R90", "dr90", "DR90"},
     {&kVeltraDuctorR90Driver, &kVeltraDuctorR90Hid},
     0x1370,
     127,
     23,
     kLayoutVeltraDuctorR90,
     {0x00, 0x02, 0x05, 0x02, 0x01, 0x01},
     {2, 2, 0x60, 480, 272, 4}},
    // 59
    {{"Veltra Ductor N6 MK1", "dn6", "dn6m1", "DN6", "DN6-MK1"},
     {&kVeltraDuctorN6MK1Fx2},
     0x2305,
     127,
     0,
     nullptr,
     {},
     {}},
    // 60
    {{"Veltra Ductor N6 MK2", "dn6m2", "DN6-MK2"},
     {&kVeltraDuctorN6MK2Driver, &kVeltraDuctorN6MK2Hid},
     0x1220,
     127,
     20,
     kLayoutVeltraDuctorN6MK2,
     {},
     {}},
    // 61
    {{"Veltra Ductor N6 MK3", "dn6m3", "VQ4263"},
     {&kVeltraDuctorN6MK3Dfu, &kVeltraDuctorN6MK3Hid},
     0x2200,
     0,
     20,
     kLayoutVeltraDuctorN6MK3,
     {},
     {2, 5, 0x00, 128, 64, 0}},
    // 62
    {{"Veltra Ductor W9", "dw9", "DW9"},
     {&kVeltraDuctorW9Driver, &kVeltraDuctorW9Hid},
     0x1210,
     127,
     29,
     kLayoutVeltraDuctorW9,
     {0x00, 0x00, 0x02, 0x00, 0x01, 0x01},
     {}},
    // 63
    {{"Veltra Ductor W9 MK2", "dw9m2", "VQ4690"},
     {&kVeltraDuctorW9MK2Hid, &kVeltraDuctorW9MK2Dfu},
     0x2400,
     0,
     4,
     kLayoutVeltraDuctorW9MK2,
     {},
     {2, 3, 0x00, 128, 64, 0}},
    // 64
    {{"Veltra Ductor W6", "dw6", "DW6"},
     {&kVeltraDuctorW6Driver, &kVeltraDuctorW6Hid},
     0x1130,
     127,
     21,
     kLayoutVeltraDuctorW6,
     {0x00, 0x04, 0x02, 0x02, 0x01, 0x01},
     {}},
    // 65
    {{"SmartFusion2 Eval", "sf2", "SF2", "EQ5831"},
     {&kSmartFusion2EvalDriver, &kSmartFusion2EvalHid},
     0x1530,
     127,
     21,
     kLayoutSmartFusion2Eval,
     {0x00, 0x00, 0x02, 0x00, 0x01, 0x01},
     {2, 2, 0x60, 480, 272, 3}},
    // 66
    {{"Veltra HB6"}, {&kVeltraHB6Hid, &kVeltraHB6Dfu}, 0x2420, 0, 4, kLayoutVeltraHB6, {}, {}},
    // 67
    {{"Veltra HB9"}, {&kVeltraHB9Hid, &kVeltraHB9Dfu}, 0x2430, 0, 4, kLayoutVeltraHB9, {}, {2, 8, 0x00, 0, 0, 0}},
};

}  // namespace YQ::Ember2
