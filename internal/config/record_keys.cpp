// The key tables of the configuration's records: the keys of each record in
// the agent's file and the field each one fills.
#include "internal/config/config.h"
#include "internal/config/decode_fields.h"

namespace config::decoding {

// Maps YAML keys onto configuration members through a family of overloads that differ only in the
// type of their last parameter, so the record type being filled selects the key table. Each
// overload pairs key strings with members of the caller's object and hands the table, the node and
// its path to decodeRecord, whose error it returns unchanged. The key strings are the file format:
// changing one changes what operators must write, while renaming a C++ member does not. The tables
// set no defaults and check no ranges or combinations of values.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, Config& out) {
  return decodeRecord(d, node, path,
                      {field("totem_id", out.TotemID), field("log", out.Log), field("api", out.API),
                       field("re300", out.RE300), field("novastar", out.NovaStar),
                       field("host", out.Host), field("poll", out.Poll),
                       field("platform", out.Platform), field("relay_board", out.RelayBoard),
                       field("carrier", out.Carrier),
                       field("manufacturing_test", out.ManufacturingTest)});
}

// Both keys are relative to this record's own node, so neither repeats the name of the enclosing
// section.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, LogConfig& out) {
  return decodeRecord(d, node, path, {field("level", out.Level), field("format", out.Format)});
}

// A single key still goes through a table, which keeps a listen address nested under its section
// instead of being a bare value there.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, APIConfig& out) {
  return decodeRecord(d, node, path, {field("listen", out.Listen)});
}

// The key usb_serial fills USBSerialNumber here, whereas the other records with that key fill a
// member called USBSerial. The keys read_timeout and timeout fill separate members, so setting one
// in the file leaves the other's entry untouched.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, RE300Config& out) {
  return decodeRecord(
      d, node, path,
      {field("mode", out.Mode), field("port", out.Port), field("usb_vid", out.USBVID),
       field("usb_pid", out.USBPID), field("usb_serial", out.USBSerialNumber),
       field("baud", out.Baud), field("data_bits", out.DataBits), field("parity", out.Parity),
       field("stop_bits", out.StopBits), field("flow_control", out.FlowControl),
       field("address", out.Address), field("read_timeout", out.ReadTimeout),
       field("timeout", out.Timeout), field("reconnect_delay", out.ReconnectDelay)});
}

// The keys interval and module_presence_interval fill two independent members. The controllers key
// holds the nested part of this record, while expected_controllers is a separate value that is not
// derived here from that list.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, NovaStarConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("expected_controllers", out.ExpectedControllers),
                       field("interval", out.Interval), field("timeout", out.Timeout),
                       field("module_presence_interval", out.ModulePresenceInterval),
                       field("controllers", out.Controllers)});
}

// A controller has output and board keys of its own besides receiving_cards, and this function
// does not reconcile the two forms. Likewise receiving_expected is stored as given, without
// comparing it with the cards listed.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        NovaStarControllerConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("id", out.ID), field("model", out.Model), field("port", out.Port),
       field("usb_vid", out.USBVID), field("usb_pid", out.USBPID), field("usb_serial", out.USBSerial),
       field("usb_ordinal", out.USBOrdinal), field("required", out.Required),
       field("output", out.Output), field("board", out.Board),
       field("receiving_expected", out.ReceivingExpected),
       field("receiving_cards", out.ReceivingCards)});
}

// The same two key names also occur in the controller's table, but here they fill the members of
// one receiving card. A key is only a string to the compiler, so swapping the two would still
// build and would exchange the values.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        NovaStarReceivingCardConfig& out) {
  return decodeRecord(d, node, path, {field("output", out.Output), field("board", out.Board)});
}

// The switches enabled and alerts_enabled are separate members, and neither affects which other
// keys are read. Disk space has two thresholds, one in bytes and one in percent; both can be
// filled, and no precedence between them is decided here.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, HostConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("alerts_enabled", out.AlertsEnabled),
       field("interval", out.Interval), field("disk_path", out.DiskPath),
       field("disk_warn_free_bytes", out.DiskWarnFreeBytes),
       field("disk_warn_free_percent", out.DiskWarnFreePercent),
       field("spool_warn_percent", out.SpoolWarnPercent),
       field("agent_memory_warn_bytes", out.AgentMemoryWarnBytes),
       field("process_names", out.ProcessNames)});
}

// These three keys fill separate members, and none is computed from another here.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, PollConfig& out) {
  return decodeRecord(d, node, path,
                      {field("status", out.Status), field("slow", out.Slow),
                       field("power_supply", out.PowerSupply)});
}

// The pairs url with provision_url and token with bootstrap_token fill different members, so a
// value given for one is not copied to the other. The mqtt and remote_operations keys lead to
// nested settings, and transport does not change which keys this table offers.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, PlatformConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("transport", out.Transport), field("url", out.URL), field("device_id", out.DeviceID),
       field("token", out.Token), field("provision_url", out.ProvisionURL),
       field("bootstrap_token", out.BootstrapToken), field("identity_file", out.IdentityFile),
       field("mqtt", out.MQTT), field("heartbeat", out.Heartbeat), field("telemetry", out.Telemetry),
       field("flush", out.Flush), field("spool_dir", out.SpoolDir), field("spool_max", out.SpoolMax),
       field("batch_size", out.BatchSize), field("remote_operations", out.RemoteOperations)});
}

// The broker address is broker_url here, distinct from the url key of the platform record, so both
// can be present in one file.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, MQTTConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("broker_url", out.BrokerURL), field("client_id", out.ClientID),
       field("username", out.Username), field("password", out.Password), field("ca_file", out.CAFile),
       field("topic_root", out.TopicRoot), field("ack_timeout", out.ACKTimeout)});
}

// This record has its own enabled and url keys, separate from the camera's enabled key and the
// platform's url. Camera settings sit one level deeper, under camera.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        RemoteOperationsConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("url", out.URL),
                       field("poll_interval", out.PollInterval),
                       field("artifacts_dir", out.ArtifactsDir), field("camera", out.Camera)});
}

// The enabled key belongs to the camera alone: this function neither reads nor changes the switch
// of the record that contains it.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, CameraConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("id", out.ID), field("device", out.Device),
       field("width", out.Width), field("height", out.Height), field("frame_rate", out.FrameRate),
       field("warmup_frames", out.WarmupFrames), field("timeout", out.Timeout),
       field("ffmpeg_path", out.FFmpegPath)});
}

// The key coil_on_cuts_sending_power states the polarity of the relay named by
// sending_power_relay, so the two must be changed together when the wiring differs. Overlap
// between audible_relays and reserved_relays is not examined here.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, RelayBoardConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("interval", out.Interval), field("port", out.Port),
       field("usb_vid", out.USBVID), field("usb_pid", out.USBPID), field("usb_serial", out.USBSerial),
       field("baud", out.Baud), field("address", out.Address), field("timeout", out.Timeout),
       field("sending_power_relay", out.SendingPowerRelay),
       field("coil_on_cuts_sending_power", out.CoilOnCutsSendingPower),
       field("audible_relays", out.AudibleRelays), field("reserved_relays", out.ReservedRelays)});
}

// The EEPROM's address has a prefixed key because the nested watchdog record carries an address of
// its own.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path, CarrierConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("i2c_device", out.I2CDevice),
                       field("eeprom_address", out.EEPROMAddress), field("watchdog", out.Watchdog)});
}

// The address and enabled keys here are the watchdog's, so turning on the carrier record does not
// set this switch.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        CarrierWatchdogConfig& out) {
  return decodeRecord(d, node, path,
                      {field("enabled", out.Enabled), field("address", out.Address),
                       field("refresh_interval", out.RefreshInterval)});
}

// The control_token key fills a member of this record only and is unrelated to the platform's
// token and bootstrap_token entries.
base::Error decodeValue(Decoder& d, const YamlNode& node, const std::string& path,
                        ManufacturingTestConfig& out) {
  return decodeRecord(
      d, node, path,
      {field("enabled", out.Enabled), field("profile", out.Profile), field("state_dir", out.StateDir),
       field("control_token", out.ControlToken),
       field("commissioning_status", out.CommissioningStatus)});
}

}  // namespace config::decoding
